#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <QFileDevice>
#include <QString>
#include <QtGlobal>

namespace download {

// Makes what was written to a file durable on a thread of its own, so that the writer goes on writing
// while the disk catches up. The writer asks with a mark (how far it has written); once a sync that
// began after the ask has returned, `synced` is called on the sync's thread with the highest mark it
// covers, or with the reason it failed. Asks that come while a sync runs are covered by one more.
class BackgroundSync {
public:
    using Synced = std::function<void(qint64 mark, const QString &error)>;

    // `file` is open; only its native handle is used, from the sync's thread.
    BackgroundSync(QFileDevice &file, Synced synced);
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    void ask(qint64 mark);
    // Waits for the sync under way, if any, and ends the thread: asks not yet begun are dropped (the
    // caller makes the rest durable itself). `synced` is not called after this returns.
    void finish();

private:
    void run();

    int m_handle;
    QString m_name;
    Synced m_synced;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_asked = -1;
    qint64 m_begun = -1;
    bool m_stop = false;
    bool m_failed = false;
    std::thread m_thread;
};

} // namespace download
