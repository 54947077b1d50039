/*
 * Tells from the environment whether a window can open, and replaces the toolkit's message handler
 * while it starts. The handler found at the start is kept in a global for passing messages on and
 * for putting back, so the guard must be set before it is lifted.
 */
#include "app/displaycheck.h"

#include <cstdio>
#include <cstdlib>
#include <QtGlobal>

namespace vellora {

namespace {

QtMessageHandler g_previousHandler = nullptr;

[[maybe_unused]] bool isSet(const QProcessEnvironment &environment, const QString &name)
{
    // A variable set to nothing counts as not set.
    return !environment.value(name).isEmpty();
}

void toolkitStartHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (g_previousHandler)
            g_previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n%s", message.toLocal8Bit().constData(), noDisplayText().toLocal8Bit().constData());
    std::fflush(stderr);
    // Ends at once without running exit handlers or destructors, hence the flush before it.
    std::_Exit(1);
}

} // namespace

bool lacksDisplay(const QProcessEnvironment &environment)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !isSet(environment, QStringLiteral("QT_QPA_PLATFORM")) && !isSet(environment, QStringLiteral("DISPLAY")) &&
           !isSet(environment, QStringLiteral("WAYLAND_DISPLAY"));
#else
    Q_UNUSED(environment);
    return false;
#endif
}

QString noDisplayText()
{
    return QStringLiteral(
        "vellora-downloader: the window needs a display, and none could be opened.\n"
        "To download without a window: vellora-downloader download CODE DESTINATION\n"
        "See 'vellora-downloader --help'.\n");
}

void guardToolkitStart()
{
    g_previousHandler = qInstallMessageHandler(toolkitStartHandler);
}

void finishedStartingToolkit()
{
    qInstallMessageHandler(g_previousHandler);
}

} // namespace vellora
