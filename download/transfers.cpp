#include "download/transfers.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <QThread>

namespace download {

namespace {

std::mutex g_mutex;
int g_running = 0;
std::atomic<bool> g_stop{false};

void workerEnded()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_running == 0)
        g_stop = false;
}

} // namespace

void startTransferWorker(std::function<void()> body)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_running;
    }
    QThread *thread = QThread::create([body = std::move(body)]() {
        try {
            body();
        } catch (const std::exception &e) {
            // A failure nothing caught ends this transfer only; the program goes on.
            std::fprintf(stderr, "%s\n", e.what());
            std::fflush(stderr);
        } catch (...) {
            std::fprintf(stderr, "Download worker ended by an unknown failure\n");
            std::fflush(stderr);
        }
        workerEnded();
    });
    thread->setObjectName(QStringLiteral("download worker"));
    // Nobody keeps a handle: the thread object goes away by itself once the thread has finished.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

int runningTransfers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_running;
}

void stopAllTransfers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_running > 0)
        g_stop = true;
}

bool stopRequested()
{
    return g_stop.load();
}

} // namespace download
