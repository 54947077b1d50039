#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace vellora {

// The window needs a display. Where the system's windows come from an X or Wayland server, the
// environment names it; with neither named and no toolkit platform chosen (QT_QPA_PLATFORM, used for
// offscreen runs), there is none. Other systems always have one.
bool lacksDisplay(const QProcessEnvironment &environment);

// What the program says, on standard error, when it cannot open its window.
QString noDisplayText();

// Until the window's toolkit has started: a fatal failure of the toolkit (a display named but not
// reachable, no usable platform) ends the program with noDisplayText() and exit status 1 instead of
// an abort. finishedStartingToolkit() puts the usual message handling back.
void guardToolkitStart();
void finishedStartingToolkit();

} // namespace vellora
