#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <QApplication>
#include <QWidget>

#include "app/appstate.h"
#include "app/closeguard.h"
#include "app/displaycheck.h"
#include "cli/clirun.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/mainwindow.h"
#include "app/proxyprompt.h"
#include "app/screenview.h"
#include "app/shutdown.h"
#include "app/startupfailure.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char *argv[])
{
#if defined(__GLIBC__)
    // The built-in engine's connections are read on threads of Qt's own, one for each of up to 64. The C
    // library gives threads heaps of their own (up to eight per core), and their unused ends add up: on
    // a fast link the command line peaked at 93-98 MiB, against 74 MiB with four heaps shared by all, at
    // the same speed.
    mallopt(M_ARENA_MAX, 4);
#endif
    // `vellora-downloader download CODE DESTINATION` and its siblings need no display.
    if (vellora::cli::isCommandLine(argc, argv))
        return vellora::cli::runCommandLine(argc, argv);

    if (vellora::lacksDisplay(QProcessEnvironment::systemEnvironment())) {
        std::fputs(vellora::noDisplayText().toLocal8Bit().constData(), stderr);
        return 1;
    }
    vellora::guardToolkitStart();
    QApplication app(argc, argv);
    vellora::finishedStartingToolkit();
    vellora::AppState state(vellora::buildSettings());

    const std::unique_ptr<vellora::MainWindow> window = vellora::createMainWindow(state);
    if (!window)
        return 1;   // the failure has been shown
    vellora::ScreenView view(window->downloadScreen(), window->window());
    vellora::QtFileDialogs dialogs(window->window());
    vellora::Handlers handlers(state, *window, view, dialogs, signin::systemBrowser());
    vellora::CloseGuard closeGuard(window->window(), [&handlers] { handlers.onPauseButtonClick(); });
    vellora::ProxyPrompt proxyPrompt(window->window());

    window->openSplash();
    window->window()->show();
    const int status = app.exec();
    for (QWidget *top : QApplication::topLevelWidgets())
        top->hide();   // help windows go with the main window

    proxyPrompt.stop();
    // Closing the window ends the program: stop the transfers that still run (partial files stay for a
    // later run) and let their workers finish their last screen calls.
    const int left = vellora::stopTransfersAndWait(view, 30000);
    if (left > 0) {
        std::cerr << "Transfers still running at exit: " << left << std::endl;
        std::fflush(nullptr);
        std::_Exit(status);   // workers may be blocked on the window; skip destroying it under them
    }
    return status;
}
