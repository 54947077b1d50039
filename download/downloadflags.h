#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <QString>

namespace download {

// State shared by the UI thread (handlers) and the download workers. One instance lives for the whole
// program. The integer flags hold 0 or 1; std::atomic's default ordering is sequentially consistent.
//
// Transfer generations. Every engine run (AzCopy runner, chunked download, container download) begins
// with
//     std::uint64_t generation;
//     { auto controls = flags.lockControls(); generation = flags.beginTransfer(); /* show its buttons */ }
// and from then on changes the Download Now / Pause / Resume / Abort buttons, and reads or clears the
// pause and abort flags, only while holding lockControls() and only if isNewestTransfer(generation)
// is still true. An older worker that is still reading its stopped tool's last output (the user
// pressed Resume quickly) thus neither hides the buttons of the newer transfer at its end step nor
// takes a Pause meant for the newer one.
// The pause flag is cleared only by the worker that honours it. A Pause that reached no worker (pressed
// after an earlier transfer's last output line) is stale: announceTransfer() clears it before the next
// worker starts. From then on a Pause belongs to the transfer now starting, also one pressed before its
// worker begins: the Resume handler shows Pause before the request's blocking calls, and the clicks they
// held back arrive once the request has returned, while the new worker may not have begun yet. Its
// engine enables Pause before showing it. An Abort is different: the download request clears the abort
// flag first, so an abort flag that is set when the transfer is announced was pressed for this very
// transfer, and announceTransfer() keeps the pause flag set: the transfer stops as an abort at its first
// check.
//
// announceTransfer() is called by the download request on the UI thread right before it starts a
// worker. From then on no earlier transfer is the newest, so an older worker still reading its stopped
// tool's last output cannot take a Pause or Abort that the user meant for the transfer now starting.
//
// lockControls() is for worker threads only. A worker holds it while its (blocking) view calls run on
// the UI thread, so the UI thread must never take it, or both would wait for each other. Do not hold it
// across a warning box that waits for the user.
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

    // Worker threads only; see above.
    [[nodiscard]] std::unique_lock<std::mutex> lockControls() { return std::unique_lock<std::mutex>(m_controls); }
    // Call while holding lockControls(): makes a new transfer the newest one. The pause flag is left as
    // it is: a Pause pressed since the transfer was announced is this transfer's.
    std::uint64_t beginTransfer() { return ++m_generation; }
    // UI thread, by the download request just before it starts a worker (see above): clears a stale pause.
    void announceTransfer()
    {
        // An abort flag still set was pressed for this transfer (the request cleared it first): its pause stays.
        if (global_abort.load() == 0)
            global_pause = 0;
        ++m_generation;
    }
    bool isNewestTransfer(std::uint64_t generation) const { return m_generation.load() == generation; }

private:
    mutable std::mutex m_mutex;
    QString m_saveDirectoryResume;
    std::mutex m_controls;
    std::atomic<std::uint64_t> m_generation{0};
};

} // namespace download
