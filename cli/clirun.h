#pragma once

namespace vellora::cli {

// True when the arguments ask for the command line instead of the window (see wantsCommandLine).
bool isCommandLine(int argc, char **argv);

// The command line: `download CODE DESTINATION`, --help, --version. Needs no display and makes no
// window. Returns the exit status (see cliexit.h).
int runCommandLine(int argc, char **argv);

} // namespace vellora::cli
