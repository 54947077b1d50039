/*
 * Passes each line to the installed handler or else to standard output. One mutex is held through
 * the whole write, so lines from several threads stay whole, and a handler must not call back into
 * these functions.
 */
#include "download/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace download {

namespace {
std::mutex g_mutex;
std::function<void(const QString &)> g_handler;
} // namespace

void writeDiagnostic(const QString &line)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_handler) {
        g_handler(line);
        return;
    }
    const QByteArray text = line.toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setDiagnosticHandler(std::function<void(const QString &)> handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

} // namespace download
