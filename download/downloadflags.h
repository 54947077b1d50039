#pragma once

#include <atomic>
#include <mutex>
#include <QString>

namespace download {

// State shared by the UI thread (handlers) and the download worker.
// The integer flags hold 0 or 1; std::atomic's default ordering is sequentially consistent.
struct DownloadFlags {
    std::atomic<int> global_pause{0};
    std::atomic<int> global_abort{0};
    std::atomic<int> resumeRequested{0};

    void setSaveDirectoryResume(const QString &path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_saveDirectoryResume = path;
    }
    // Reads the remembered destination and empties it, as one step.
    QString takeSaveDirectoryResume()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QString path;
        path.swap(m_saveDirectoryResume);
        return path;
    }
    QString saveDirectoryResume() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_saveDirectoryResume;
    }

private:
    mutable std::mutex m_mutex;
    QString m_saveDirectoryResume;
};

} // namespace download
