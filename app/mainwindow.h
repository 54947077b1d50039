#pragma once

#include <memory>
#include <QString>

#include "app/appstate.h"

class QWidget;

namespace vellora {

class DownloadScreen;
class HelpWindow;
class Notice;
class SplashScreen;

// The main window and everything in it: the splash screen, the download screen and the two notices,
// created once (start-up steps 2 to 9) and afterwards only shown and hidden.
// Throws ResourceError when a resource it needs cannot be loaded.
class MainWindow {
public:
    explicit MainWindow(AppState &state);
    ~MainWindow();

    QWidget *window() const { return m_window.get(); }
    SplashScreen *splash() const { return m_splash; }
    DownloadScreen *downloadScreen() const { return m_content; }
    Notice *loadingPleaseWait() const { return m_loadingPleaseWait; }
    Notice *loadingPleaseLogin() const { return m_loadingPleaseLogin; }

    // Centres the window on the primary screen at 900 x 768.
    void placeOnScreen();
    void openSplash();
    void closeSplash(const QString &mode);
    void splashDownloadCodeClick();
    void onBackButtonClicked();
    HelpWindow *onHelpButtonClicked();

private:
    void makeFixedSize();

    AppState &m_state;
    std::unique_ptr<QWidget> m_window;
    SplashScreen *m_splash = nullptr;
    DownloadScreen *m_content = nullptr;
    Notice *m_loadingPleaseWait = nullptr;
    Notice *m_loadingPleaseLogin = nullptr;
};

} // namespace vellora
