#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "download/builtin/chunkedcontrols.h"
#include "download/folder/folderfile.h"
#include "download/folder/folderfiles.h"
#include "download/folder/folderintake.h"
#include "download/folder/folderlink.h"
#include "download/folder/folderresources.h"
#include "download/folder/foldertally.h"
#include "download/pathfilter.h"
#include "storage/blobclient.h"

namespace download {

// The run of one folder download: its file threads, the queue between the listing and them, the counts,
// the progress and the failure box.
namespace folderrun {

// How often the thread that waits for a folder's files looks whether they are done.
constexpr int kWaitStepMs = 10;
// Files listed and waiting for a file thread, at most: the listing waits beyond it.
constexpr size_t kQueueAhead = 1000;
// How often the folder's progress is reported while it runs.
constexpr qint64 kProgressMs = 200;
// The bytes of a file that keep one connection busy, for counting how many connections the files in
// flight can use: a file of one piece needs one, a large one several (a piece is at most 4 MiB, and
// pieces are shorter while the link's rate is not yet known).
constexpr qint64 kBytesPerConnection = 2 * 1024 * 1024;

// The connections a file of `size` bytes can keep busy at once while other files wait: at most those of
// its thread's one network access.
inline int connectionsFor(qint64 size)
{
    return int(std::clamp<qint64>((size + kBytesPerConnection - 1) / kBytesPerConnection, 1, kFolderRequestsPerAccess));
}

// The folder's files, several at once: a pool of file threads takes them from a queue, each file
// through the ranged single-file download, all sharing one budget of connections and piece memory.
// File threads are added while files wait and the files in flight cannot use all the connections (many
// small files take many threads, large ones few), up to what the open-file limit allows
// (FolderResources). Every file ends in one log
// line; the pause and abort flags stop them all.
class FolderRun {
public:
    // `limitRate`: bytes per second for all the files together (0: no limit).
    FolderRun(const FolderLink &folder, const QString &saveDirectory, DownloadView &view, ChunkedControls &controls,
              const FetchTuning &tuning, qint64 limitRate = 0)
        : m_folder(folder), m_view(view), m_controls(controls), m_tuning(tuning),
          m_resources(planFolderResources(tuning.connections, openFileLimit())),
          m_intake(folder.folderPrefix, saveDirectory)
    {
        m_tuning.connections = m_resources.connections;
        m_budget = std::make_shared<FetchBudget>(m_tuning.connections, m_tuning.aheadBytes);
        m_budget->limitRate(limitRate);
        shareConnectionsLocked();
    }

    ~FolderRun() { stopWorkers(); }

    // Only the files whose path under the folder the filter takes are fetched. Every listed file still
    // takes its part in naming the partial files, so that a file left out keeps its own name free: a
    // partial file is named the same whichever files a run chooses.
    void setFilter(const PathFilter &filter) { m_filter = filter; }

    // Starts the first file thread; it waits for add(), and more follow as files wait.
    void start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        startWorkersLocked(1);
    }

    // Takes one page of the listing; its files go to the file threads as soon as they are settled
    // (FolderIntake), refused names get their lines. Returns whether the listing goes on (not once the
    // run stops).
    bool add(const QVector<storage::BlobItem> &page)
    {
        QVector<FolderFile> ready;
        for (const storage::BlobItem &item : page) {
            QStringList refused;
            m_intake.take(item, ready, refused);
            for (const QString &line : refused) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_refused;
                }
                report(line, false);
            }
        }
        queue(chosen(std::move(ready)));
        lookAtFlags();
        // The listing stays only a little ahead of the files: what waits in memory does not grow with
        // the folder.
        waitWhile([this] { return m_queue.size() >= kQueueAhead; });
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_stop;
    }

    // The listing is complete: every file still waiting for its name is queued.
    void listed()
    {
        queue(chosen(m_intake.end()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listed = true;
        m_changed.notify_all();
    }

    // The listing failed part way: the files that have begun go on, no other one is started.
    void listingFailed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_listed = true;
        m_changed.notify_all();
    }

    // Waits for the files, looking at the flags while they come in, and raising the failure box when a
    // file asks for it. This thread's own events are served meanwhile. Returns why the run stopped early
    // (Go: it did not).
    ChunkedControls::Next finish()
    {
        waitWhile([this] { return !(m_busy == 0 && m_listed && (m_queue.empty() || m_stop)); });
        reportProgress(true);
        std::unique_lock<std::mutex> lock(m_mutex);
        const ChunkedControls::Next why = m_stopWhy;
        lock.unlock();
        stopWorkers();
        return why;
    }

    // Waits while `busy` holds (looked at under the lock) and the run has not stopped, looking at the
    // flags meanwhile and raising the failure box when a file asks for it. This thread's own events are
    // served meanwhile.
    template <typename Busy>
    void waitWhile(Busy busy)
    {
        QElapsedTimer sinceLook;
        sinceLook.start();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_wantBox && !m_boxShown) {
                lock.unlock();
                showFailureBox();
                lock.lock();
                continue;
            }
            if (!busy() || (m_stop && m_busy == 0))
                break;
            growWorkersLocked();
            shareConnectionsLocked();
            lock.unlock();
            QEventLoop wait;
            QTimer::singleShot(kWaitStepMs, &wait, &QEventLoop::quit);
            wait.exec(QEventLoop::ExcludeUserInputEvents);
            if (sinceLook.elapsed() >= m_tuning.stopCheckMs) {
                sinceLook.restart();
                stillGoing();
            }
            reportProgress(false);
            lock.lock();
        }
    }

    // Looks at the flags; once they ask for a stop no file that has not begun is started.
    void stillGoing()
    {
        const ChunkedControls::Next next = m_controls.poll();
        if (next == ChunkedControls::Next::Go)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        stopLocked(next);
    }

    // Between two pages of the listing: the flags, and the failure box when a file asks for it.
    void lookAtFlags()
    {
        stillGoing();
        showFailureBox();
    }

    int done() const { return m_done; }
    int failed() const { return m_failed; }
    // How the files ended; once finish() has returned.
    const FolderTally &tally() const { return m_tally; }

private:
    QVector<FolderFile> chosen(QVector<FolderFile> files) const
    {
        if (m_filter.isEmpty())
            return files;
        files.erase(std::remove_if(files.begin(), files.end(), [this](const FolderFile &f) { return !m_filter.takes(f.relative); }),
                    files.end());
        return files;
    }

    // Once per run, on this (the listing's) thread, while the files go on.
    void showFailureBox()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_wantBox || m_boxShown)
                return;
            m_boxShown = true;
        }
        m_view.warning(QStringLiteral("Warning"), QStringLiteral("Some files failed. Out of disk space? Download "
                                                                 "will continue with as many files as possible."));
    }

    void queue(const QVector<FolderFile> &files)
    {
        if (files.isEmpty())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (const FolderFile &file : files) {
            m_queue.push_back(file);
            ++m_filesListed;
            m_bytesListed += file.item.size;
        }
        m_changed.notify_all();
        growWorkersLocked();
        if (m_workers.empty())
            failQueued(lock);
    }

    // While files wait, a file takes no more connections than its thread's one network access carries:
    // the connections go to more files at once, each thread keeping one access (one network thread, at
    // most six connections). The last files of a folder share all of them.
    void shareConnectionsLocked()
    {
        const int remaining = m_busy + int(m_queue.size());
        const int share = m_listed && remaining > 0 ? std::max(kFolderRequestsPerAccess, m_tuning.connections / remaining)
                                                    : kFolderRequestsPerAccess;
        if (share != m_share) {
            m_share = share;
            m_budget->holdEachTo(share);
        }
    }

    // More file threads while files wait for one and the files in flight, with those the idle threads
    // are about to take, cannot use all of the folder's connections.
    void growWorkersLocked()
    {
        const int room = m_resources.fileThreads - int(m_workers.size());
        if (m_stop || room <= 0)
            return;
        int demand = m_demand;
        int idle = m_idle;
        int wanted = 0;
        for (auto it = m_queue.cbegin(); it != m_queue.cend() && demand < m_tuning.connections && wanted < room; ++it) {
            demand += connectionsFor(it->item.size);
            if (idle > 0)
                --idle;
            else
                ++wanted;
        }
        if (wanted > 0)
            startWorkersLocked(wanted);
    }

    // Starts `count` file threads. The system may refuse a thread: the run goes on with those it has
    // (with none, every file fails with why: failQueued).
    void startWorkersLocked(int count)
    {
        for (int i = 0; i < count; ++i) {
            try {
                m_workers.emplace_back([this] { work(); });
                ++m_idle;
            } catch (const std::system_error &e) {
                if (m_workers.empty()) {
                    m_noThread = QStringLiteral("could not start a thread to fetch it: %1").arg(QString::fromLocal8Bit(e.what()));
                    m_noThreadError = e.code().value();
                }
                // No more for this run: the system has none to spare.
                m_resources.fileThreads = qMax(1, int(m_workers.size()));
                return;
            }
        }
    }

    // Without a file thread, no file waiting in the queue can be fetched: each ends as failed.
    void failQueued(std::unique_lock<std::mutex> &lock)
    {
        if (m_noThread.isEmpty())
            return;
        std::deque<FolderFile> failing;
        failing.swap(m_queue);
        m_changed.notify_all();
        lock.unlock();
        for (const FolderFile &f : failing)
            report(QStringLiteral("\nFailed: %1: %2\n").arg(f.relative, m_noThread), false, localFailure(m_noThreadError));
        lock.lock();
    }

    // The folder's progress, now and then while the run waits, and at its end.
    void reportProgress(bool force)
    {
        if (!force && m_sinceProgress.isValid() && m_sinceProgress.elapsed() < kProgressMs)
            return;
        m_sinceProgress.start();
        TransferProgress p;
        p.folder = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            p.filesDone = m_done + m_failed;
            p.filesTotal = m_filesListed + m_refused;
            p.bytesTotal = m_bytesListed;
            p.listingDone = m_listed;
            if (m_listed && p.filesDone == p.filesTotal) {
                // A file that failed otherwise was not checked at all: nothing is claimed for the folder.
                if (m_mismatched > 0)
                    p.verification = TransferProgress::Verification::Mismatch;
                else if (m_failed == 0)
                    p.verification = m_unverified > 0 ? TransferProgress::Verification::Unverified
                                                      : TransferProgress::Verification::Verified;
            }
        }
        p.bytesDone = m_bytesDone.load();
        m_view.reportProgress(p);
    }

    void stopLocked(ChunkedControls::Next why)
    {
        if (!m_stop) {
            m_stop = true;
            m_stopWhy = why;
        }
        m_changed.notify_all();
    }

    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_listed = true;
            m_queue.clear();
            m_changed.notify_all();
        }
        for (std::thread &t : m_workers) {
            if (t.joinable())
                t.join();
        }
        m_workers.clear();
    }

    // A file thread: files from the queue until there are none left or the run stops.
    void work()
    {
        // The thread's kept-alive connections serve its files one after the other.
        FetchContext fetch(m_tuning, m_budget, FetchLanes(m_resources.requestsPerAccess));
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted as idle from its start (startWorkersLocked) until it takes a file, and again after each.
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty() || m_listed; });
            --m_idle;
            if (m_stop || m_queue.empty())
                return;
            const FolderFile next = m_queue.front();
            m_queue.pop_front();
            ++m_busy;
            const int demand = connectionsFor(next.item.size);
            m_demand += demand;
            lock.unlock();
            file(next, fetch);
            // A large file's further accesses end with it: the connections kept between files are those
            // of one access.
            fetch.lanes.keepOnly(1);
            lock.lock();
            m_demand -= demand;
            --m_busy;
            ++m_idle;
            m_changed.notify_all();
        }
    }

    // One finished file: its line, and the counts (a failure by its cause).
    void report(const QString &line, bool ok, const FailureCause &cause = {}, bool verified = false)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (ok) {
                ++m_done;
                m_tally.done(verified);
            } else {
                ++m_failed;
                m_tally.failed(cause);
                m_wantBox = true;
                m_changed.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_view.appendLog(line);
    }

    void file(const FolderFile &f, FetchContext &fetch)
    {
        const FolderFileEnd end = fetchFolderFile(m_folder, f, m_controls, fetch, [this](qint64 grown) { m_bytesDone += grown; });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (end.kind == FolderFileEnd::Kind::Stopped) {
                stopLocked(end.stop);
                return;
            }
            m_unverified += end.unverified ? 1 : 0;
            m_mismatched += end.mismatched ? 1 : 0;
        }
        report(end.line, end.kind == FolderFileEnd::Kind::Done, end.cause, end.verified);
    }

    const FolderLink &m_folder;
    DownloadView &m_view;
    ChunkedControls &m_controls;
    FetchTuning m_tuning;
    FolderResources m_resources;
    std::shared_ptr<FetchBudget> m_budget;

    FolderIntake m_intake;   // used by the listing's thread only
    PathFilter m_filter;     // ... and so is this

    std::mutex m_mutex;   // the queue, the counts and the stop
    std::condition_variable m_changed;
    std::mutex m_logMutex;
    std::deque<FolderFile> m_queue;
    std::vector<std::thread> m_workers;
    int m_busy = 0;   // file threads working on a file
    int m_idle = 0;   // file threads waiting for one (or starting)
    int m_demand = 0;   // connections the files in flight can use (connectionsFor)
    int m_share = 0;    // connections one file may take (shareConnectionsLocked)
    QString m_noThread;    // why no file thread could start (empty: one did)
    int m_noThreadError = 0;
    bool m_listed = false;
    bool m_stop = false;
    ChunkedControls::Next m_stopWhy = ChunkedControls::Next::Go;
    bool m_wantBox = false;
    bool m_boxShown = false;
    int m_done = 0;
    int m_failed = 0;
    int m_unverified = 0;   // files completed without an MD5 on the service to compare with
    int m_mismatched = 0;   // files whose MD5 differed from the service's
    FolderTally m_tally;
    qint64 m_refused = 0;
    qint64 m_filesListed = 0;
    qint64 m_bytesListed = 0;
    std::atomic<qint64> m_bytesDone{0};
    QElapsedTimer m_sinceProgress;   // used by the listing's thread only
};

} // namespace folderrun

} // namespace download
