#include "download/partial/backgroundsync.h"

#include <QFileDevice>

#include "download/partial/filewrite.h"

namespace download {

BackgroundSync::BackgroundSync(QFileDevice &file, Synced synced)
    : m_handle(file.handle()), m_name(file.fileName()), m_synced(std::move(synced))
{
    m_thread = std::thread([this] { run(); });
}

BackgroundSync::~BackgroundSync()
{
    finish();
}

void BackgroundSync::ask(qint64 mark)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (mark <= m_asked)
            return;
        m_asked = mark;
    }
    m_changed.notify_one();
}

void BackgroundSync::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundSync::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || (!m_failed && m_asked > m_begun); });
        if (m_stop)
            return;
        // Everything written before this mark was asked for is covered by the sync that starts now.
        const qint64 mark = m_asked;
        m_begun = mark;
        lock.unlock();
        QString error;
        const bool ok = syncHandleToDisk(m_handle, m_name, &error);
        lock.lock();
        if (!ok)
            m_failed = true;
        // Handed back under the lock, so that finish() returns only once no call is under way.
        m_synced(mark, ok ? QString() : error);
    }
}

} // namespace download
