/*
 * Connects the window's buttons and tree to the sign-in and download functions. Clicks and
 * expansions pass through one wrapper that catches what the handlers throw. Sign-in puts the
 * credential and user id into the shared state, from which tree loading and signed links later
 * take them; the download, pause, resume and abort handlers share the flags kept there.
 */
#include "app/handlers.h"

#include <iostream>
#include <stdexcept>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/appstate.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/foldersize.h"
#include "app/mainwindow.h"
#include "app/notices.h"
#include "app/screenview.h"
#include "app/splashscreen.h"
#include "download/azcopy/foldersizing.h"
#include "download/diagnostics.h"
#include "signin/signedlinks.h"

namespace vellora {

// Qt does not support exceptions leaving a slot, so they end here as a line on standard error and
// the event loop goes on.
void runHandler(const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unexpected failure" << std::endl;
    }
}

ScreenEnvironment::ScreenEnvironment(AppState &state, MainWindow &window, FileDialogs &dialogs)
    : m_state(state), m_window(window), m_dialogs(dialogs)
{
}

QString ScreenEnvironment::entryText() { return m_window.downloadScreen()->entry()->text(); }

QString ScreenEnvironment::choice() { return m_state.choice; }

bool ScreenEnvironment::hasTreeSelection()
{
    return !m_window.downloadScreen()->ssoTree()->selectedItems().isEmpty();
}

download::SignedLinks ScreenEnvironment::signedLinksForSelection()
{
    QTreeWidget *tree = m_window.downloadScreen()->ssoTree();
    const QList<QTreeWidgetItem *> selected = tree->selectedItems();
    // Both checks come before the uses below: the first selected row is taken and the credential
    // is dereferenced.
    if (selected.isEmpty())
        throw std::runtime_error("No row of the storage tree is selected");
    if (!m_state.credential)
        throw std::runtime_error("Not signed in");
    return signin::makeSignedLinks(tree, selected.first(), *m_state.credential,
                                   m_state.settings.target_storage, m_state.settings.containername);
}

QString ScreenEnvironment::pickFolder() { return m_dialogs.pickFolder(); }

QString ScreenEnvironment::saveAsFile(const QString &initialFileName)
{
    return m_dialogs.saveAsFile(initialFileName);
}

void ScreenEnvironment::diagnostic(const QString &line)
{
    download::writeDiagnostic(line);
}

Handlers::Handlers(AppState &state, MainWindow &window, ScreenView &view, FileDialogs &dialogs,
                   signin::BrowserLauncher browser)
    : m_state(state), m_window(window), m_view(view), m_env(state, window, dialogs),
      m_browser(std::move(browser))
{
    // The window shows AzCopy's own lines, which tell a folder's files but not its bytes: the strip gets
    // them from a listing of the folder beside the tool.
    download::setAzcopyFolderSizer(folderToFetch);
    DownloadScreen *screen = window.downloadScreen();
    QWidget *context = window.window();
    // The window is the context, so the connections end with it. The handlers capture this object,
    // which must therefore live as long as the window can send clicks.
    auto bind = [context](QPushButton *button, std::function<void()> handler) {
        QObject::connect(button, &QPushButton::clicked, context, [handler] { runHandler(handler); });
    };
    bind(window.splash()->loginButton(), [this] { splashLoginClick(); });
    bind(screen->button(download::Button::Download), [this] { onDownloadButtonClick(); });
    bind(screen->button(download::Button::Pause), [this] { onPauseButtonClick(); });
    bind(screen->button(download::Button::Resume), [this] { onResumeButtonClick(); });
    bind(screen->button(download::Button::Abort), [this] { onAbortButtonClick(); });
    // Opening a folder loads its level; a double-click does nothing more than the tree's own handling.
    QObject::connect(screen->ssoTree(), &QTreeWidget::itemExpanded, context,
                     [this](QTreeWidgetItem *item) { runHandler([this, item] { expandEvent(item); }); });
}

// Built anew for each use, so that a tree expanded after a sign-in works with the credential and
// user id of that moment.
signin::TreeContext Handlers::treeContext()
{
    signin::TreeContext context;
    context.credential = m_state.credential;
    context.userid = m_state.userid;
    context.data_lake_account = m_state.settings.data_lake_account;
    context.containername = m_state.settings.containername;
    // The callbacks hold the bare pointer, so the notice must outlive the context.
    Notice *notice = m_window.loadingPleaseWait();
    context.showLoadingNotice = [notice] { notice->showCentred(); };
    context.hideLoadingNotice = [notice] { notice->hideNotice(); };
    return context;
}

// The splash closes only once both the credential and the user id have been obtained. A standard
// exception on the way takes the notice down, writes a diagnostic and leaves the splash open, so
// the button can be pressed again.
void Handlers::splashLoginClick()
{
    m_state.choice = QStringLiteral("sso");
    Notice *notice = m_window.loadingPleaseLogin();
    notice->showCentred();
    try {
        const Settings &s = m_state.settings;
        // Stored first, because reading the user id needs it.
        m_state.credential = signin::getEntraID(s.authority, s.tenant_id, s.client_id, m_browser);
        m_state.userid = signin::readUserId(*m_state.credential, s.graph_endpoint);
    } catch (const std::exception &e) {
        notice->hideNotice();
        download::writeDiagnostic(QString::fromUtf8(e.what()));
        return;
    }
    // Reached only after a successful sign-in; the tree is then filled with a context that already
    // holds the new credential.
    m_window.closeSplash(QStringLiteral("sso"));
    signin::dummy_sso_treeview(m_window.downloadScreen()->ssoTree(), treeContext());
}

// Read from the settings at each click, so Download and Resume run with the same choice of tool.
download::TransferOptions Handlers::transferOptions() const
{
    download::TransferOptions options;
    options.useAzcopy = m_state.settings.useAzcopy;
    return options;
}

void Handlers::onDownloadButtonClick()
{
    // The one view object fills two parameters, and the environment answers the questions about
    // entry, selection and destination.
    download::onDownloadButtonClick(m_env, m_view, m_view, m_state.flags, transferOptions());
}

// Pause and Abort act on a transfer through the view and the shared flags alone, and so need
// neither the environment nor the options.
void Handlers::onPauseButtonClick() { download::onPauseButtonClick(m_view, m_state.flags); }

void Handlers::onResumeButtonClick()
{
    download::onResumeButtonClick(m_env, m_view, m_view, m_state.flags, transferOptions());
}

void Handlers::onAbortButtonClick() { download::onAbortButtonClick(m_view, m_state.flags); }

void Handlers::expandEvent(QTreeWidgetItem *item)
{
    // Runs for each opened row, also when the program expands it, since the tree's signal does not
    // tell the two apart.
    signin::expand_event(m_window.downloadScreen()->ssoTree(), item, treeContext());
}

} // namespace vellora
