/*
 * Runs each transfer body on its own thread and keeps a shared count of those still running.
 * Objects wait in a global list under the mutex until the next start takes the whole list, then
 * live in a thread-local list that only their worker touches. The stop flag is one for all
 * workers: it is raised only while the count is above zero and cleared when the count returns to
 * zero.
 */
#include "download/transfers.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <QObject>
#include <QThread>
#include <vector>

namespace download {

namespace {

std::mutex g_mutex;
int g_running = 0;
std::atomic<bool> g_stop{false};
std::vector<QObject *> g_handed;             // for the next worker; under g_mutex
thread_local std::vector<QObject *> t_handed;   // a worker's, until taken

void workerEnded()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // With two workers stopping, the first end takes the count from 2 to 1 and the flag stays up
    // for the other; the second clears it, so later transfers can run.
    if (--g_running == 0)
        g_stop = false;
}

} // namespace

void handToNextWorker(QObject *object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handed.push_back(object);
}

QObject *takeHandedObject(const QString &name)
{
    // The list is thread-local, so no lock is needed, and on any other thread it is empty. Of two
    // objects with the same name, the one handed over first is taken.
    for (auto it = t_handed.begin(); it != t_handed.end(); ++it) {
        if ((*it)->objectName() == name) {
            QObject *object = *it;
            t_handed.erase(it);
            return object;
        }
    }
    return nullptr;
}

void dropHandedObjects()
{
    std::vector<QObject *> handed;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Swapping the list out lets the destructors run without the mutex held.
        handed.swap(g_handed);
    }
    for (QObject *object : handed) {
        if (object->thread() == QThread::currentThread())
            delete object;
        else
            object->deleteLater();
    }
}

void startTransferWorker(std::function<void()> body)
{
    std::vector<QObject *> handed;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Counted before the thread exists, so a stop request made right after this call already
        // reaches the new worker.
        ++g_running;
        handed.swap(g_handed);
    }
    // Only what lives on this thread can be moved to the worker's.
    for (auto it = handed.begin(); it != handed.end();) {
        if ((*it)->thread() == QThread::currentThread()) {
            ++it;
        } else {
            (*it)->deleteLater();
            it = handed.erase(it);
        }
    }
    QThread *thread = QThread::create([body = std::move(body), handed]() {
        t_handed = handed;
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
        // Leftovers are deleted before the count drops, so a count of zero means that no worker
        // still holds handed objects.
        for (QObject *object : t_handed)
            delete object;
        t_handed.clear();
        workerEnded();
    });
    thread->setObjectName(QStringLiteral("download worker"));
    for (QObject *object : handed)
        object->moveToThread(thread);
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
    // With nothing running no worker would clear the flag, and the next transfer would stop at
    // once.
    if (g_running > 0)
        g_stop = true;
}

bool stopRequested()
{
    return g_stop.load();
}

} // namespace download
