/*
 * Creates the window with both screens and the two notices, then switches between the screens by
 * hiding one and opening the other. The splash screen is shown at a fixed size; closeSplash()
 * makes the window resizable and lays out the download screen for a mode, and the back button
 * undoes both. The mode is kept in the shared state's choice, which the help button reads at the
 * moment of the click.
 */
#include "app/mainwindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "app/downloadscreen.h"
#include "app/geometry.h"
#include "app/helpwindow.h"
#include "app/notices.h"
#include "app/resources.h"
#include "app/splashscreen.h"
#include "app/theme.h"

namespace vellora {

MainWindow::MainWindow(AppState &state) : m_state(state), m_window(std::make_unique<QWidget>())
{
    QWidget *w = m_window.get();
    w->setWindowTitle(QStringLiteral("Vellora Downloader"));
    if (operatingSystemName() == QLatin1String("Windows"))
        w->setWindowIcon(loadIconResource(QStringLiteral("icon.ico")));
    makeFixedSize();
    placeOnScreen();
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        applyTheme(*app);

    // Both screens fill the window; one is shown at a time.
    auto *stack = new QGridLayout(w);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_splash = new SplashScreen(state.settings.version_number, w);
    stack->addWidget(m_splash, 0, 0);
    // The notices are children of the window but stay out of the grid, so they can float over
    // either screen at a position of their own.
    m_loadingPleaseWait = new Notice(QStringLiteral("Loading... Please Wait"), w);
    m_loadingPleaseLogin = new Notice(QStringLiteral("Please Login in Browser"), w);
    m_content = new DownloadScreen(w);
    stack->addWidget(m_content, 0, 0);

    QObject::connect(m_splash->downloadCodeButton(), &QPushButton::clicked, w,
                     [this] { splashDownloadCodeClick(); });
    QObject::connect(m_content->backButton(), &QPushButton::clicked, w, [this] { onBackButtonClicked(); });
    QObject::connect(m_content->helpButton(), &QPushButton::clicked, w, [this] { onHelpButtonClicked(); });
}

// Defined here because the header only declares QWidget, and destroying the owned window needs the
// complete type. The screens and notices go with it as its children.
MainWindow::~MainWindow() = default;

void MainWindow::makeFixedSize()
{
    m_window->setFixedSize(canvasWidth, canvasHeight);
}

void MainWindow::placeOnScreen()
{
    // Without a primary screen, the window's own size stands in for the screen's.
    QSize screen(canvasWidth, canvasHeight);
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screen = primary->geometry().size();
    m_window->resize(canvasWidth, canvasHeight);
    m_window->move(centredOrigin(screen.width(), screen.height()));
}

void MainWindow::openSplash()
{
    m_splash->open();
}

void MainWindow::closeSplash(const QString &mode)
{
    m_splash->hide();
    m_loadingPleaseLogin->hideNotice();
    // Resizable from here on, never below 600 x 600; the current size stays.
    m_window->setMinimumSize(600, 600);
    // A fixed size sets the minimum and the maximum alike, so both have to be replaced before the
    // user can resize the window.
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_content->layOut(mode);
}

void MainWindow::splashDownloadCodeClick()
{
    // Stored before the screen changes, so that the help button finds the mode of the screen on
    // show.
    m_state.choice = QStringLiteral("code");
    closeSplash(m_state.choice);
}

void MainWindow::onBackButtonClicked()
{
    m_content->hide();
    m_loadingPleaseLogin->hideNotice();
    // The corner is read before the size changes and restored afterwards, so the window returns to
    // its fixed size where the user left it rather than being centred again.
    const QPoint corner = m_window->pos();
    m_window->setMinimumSize(0, 0);
    m_window->resize(canvasWidth, canvasHeight);
    makeFixedSize();
    m_window->move(corner);
    openSplash();
}

HelpWindow *MainWindow::onHelpButtonClicked()
{
    // Each click opens another window. The main window owns it, but closing it deletes it, so the
    // returned pointer must not be kept beyond that.
    auto *help = new HelpWindow(m_state.choice, m_state.settings, m_window.get());
    help->show();
    return help;
}

} // namespace vellora
