#pragma once

#include <memory>
#include <QString>

#include "app/appstate.h"
#include "app/mainwindow.h"

namespace vellora {

// A failure that stops start-up (a resource missing from the data folder, above all): its text goes to
// standard error and into a message box, because a program started from a desktop shortcut, the Start
// menu or Finder has no console to show it in. Returns once the user has closed the box.
void reportStartupFailure(const QString &text);

// The main window with every widget of both screens; on a failure that stops start-up, reports it as
// above and returns nothing.
std::unique_ptr<MainWindow> createMainWindow(AppState &state);

} // namespace vellora
