/*
 * Asks the system whether standard input and output are terminals and how wide the output is, once
 * for Windows and once for other platforms. A width that cannot be read stays at the 0 of Streams,
 * and the view then shortens no line. On Windows, attachToParentConsole() has to run before the
 * terminal checks, because they look at the streams it reopens.
 */
#include "cli/cliterminal.h"

#include <cstdio>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vellora::cli {

#ifdef Q_OS_WIN

namespace {

// Whether the process was given this standard handle (a file, a pipe or a console).
bool hasHandle(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// _isatty() of a stream without a descriptor (-2 in a windowed program) would end the program.
bool isTerminal(std::FILE *stream)
{
    const int fd = _fileno(stream);
    return fd >= 0 && _isatty(fd) != 0;
}

} // namespace

TerminalView::Streams terminalStreams()
{
    TerminalView::Streams s;
    s.terminal = isTerminal(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Both window edges are inclusive: columns 0 to 119 give 119 - 0 + 1 = 120.
    if (s.terminal && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        s.width = info.srWindow.Right - info.srWindow.Left + 1;
    return s;
}

bool standardInputIsTerminal()
{
    return isTerminal(stdin);
}

void attachToParentConsole()
{
    // Taken before attaching, so only streams the process started without are reopened and a
    // redirected one keeps its file or pipe.
    const bool out = hasHandle(STD_OUTPUT_HANDLE), err = hasHandle(STD_ERROR_HANDLE), in = hasHandle(STD_INPUT_HANDLE);
    if (out && err && in)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
    if (!in)
        std::freopen("CONIN$", "r", stdin);
}

#else

TerminalView::Streams terminalStreams()
{
    TerminalView::Streams s;
    s.terminal = isatty(STDOUT_FILENO) != 0;
    struct winsize size = {};
    if (s.terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        s.width = size.ws_col;
    return s;
}

bool standardInputIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

void attachToParentConsole() {}

#endif

} // namespace vellora::cli
