#pragma once

#include <functional>

#include "download/request.h"
#include "signin/signin.h"
#include "signin/storagetree.h"

namespace vellora {

struct AppState;
class FileDialogs;
class MainWindow;
class ScreenView;

// What the download request reads from the real screen.
class ScreenEnvironment : public download::RequestEnvironment {
public:
    ScreenEnvironment(AppState &state, MainWindow &window, FileDialogs &dialogs);
    QString entryText() override;
    QString choice() override;
    bool hasTreeSelection() override;
    download::SignedLinks signedLinksForSelection() override;
    QString pickFolder() override;
    QString saveAsFile(const QString &initialFileName) override;
    void diagnostic(const QString &line) override;
    bool explainsRefusedCodes() override { return true; }

private:
    AppState &m_state;
    MainWindow &m_window;
    FileDialogs &m_dialogs;
};

// Connects the buttons and the tree of both screens to the sign-in, the storage tree and the downloads.
// Everything passed in must outlive the main window.
class Handlers {
public:
    Handlers(AppState &state, MainWindow &window, ScreenView &view, FileDialogs &dialogs,
             signin::BrowserLauncher browser);

    void splashLoginClick();
    void onDownloadButtonClick();
    void onPauseButtonClick();
    void onResumeButtonClick();
    void onAbortButtonClick();
    void expandEvent(class QTreeWidgetItem *item);

    signin::TreeContext treeContext();

private:
    // The window's transfers: the engine the program was built with, and nothing else asked for.
    download::TransferOptions transferOptions() const;

    AppState &m_state;
    MainWindow &m_window;
    ScreenView &m_view;
    ScreenEnvironment m_env;
    signin::BrowserLauncher m_browser;
};

// Runs a handler's body; a failure that nothing else caught goes to standard error and the event loop
// goes on.
void runHandler(const std::function<void()> &body);

} // namespace vellora
