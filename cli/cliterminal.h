#pragma once

#include "cli/cliview.h"

namespace vellora::cli {

// Standard output and standard error, and whether (and how wide) standard output is a terminal.
TerminalView::Streams terminalStreams();
bool standardInputIsTerminal();

// The program is built as a windowed one on Windows, which gets no console: there, the command line
// writes to the console it was started from, unless its output already goes to a file or a pipe.
// Elsewhere this does nothing.
void attachToParentConsole();

} // namespace vellora::cli
