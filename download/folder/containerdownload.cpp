#include "download/engines.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "download/builtin/blobtofile.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/folder/folderfiles.h"
#include "download/folder/folderintake.h"
#include "download/folder/folderlink.h"
#include "download/folder/quietview.h"
#include "storage/blobclient.h"
#include "storage/storageerror.h"

namespace download {

namespace {

// How often the thread that waits for a folder's files looks whether they are done.
constexpr int kWaitStepMs = 10;
// Files listed and waiting for a file thread, at most: the listing waits beyond it.
constexpr size_t kQueueAhead = 1000;

const QString kFolderError = QStringLiteral("Could not find a valid Azure Container folder at this URL, wrong link or access expired");

// An empty blob becomes an empty file (the ranged download has nothing to fetch for it).
QString writeEmptyFile(const QString &destination)
{
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return QStringLiteral("Could not create the folder ") + QFileInfo(destination).absolutePath();
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || !file.flush())
        return QStringLiteral("Could not write %1: %2").arg(destination, file.errorString());
    file.close();
    return {};
}

// The folder's files, several at once: a pool of file threads takes them from a queue, each file
// through the ranged single-file download, all sharing one budget of connections and piece memory.
// Every file ends in one log line; the pause and abort flags stop them all.
class FolderRun {
public:
    FolderRun(const FolderLink &folder, const QString &saveDirectory, DownloadView &view, ChunkedControls &controls,
              const FetchTuning &tuning)
        : m_folder(folder), m_view(view), m_controls(controls), m_tuning(tuning),
          m_budget(std::make_shared<FetchBudget>(qMax(1, tuning.connections), tuning.aheadBytes)),
          m_intake(folder.folderPrefix, saveDirectory)
    {
    }

    ~FolderRun() { stopWorkers(); }

    // Starts the file threads; they wait for add().
    void start()
    {
        for (int i = 0; i < qMax(1, m_tuning.connections); ++i)
            m_workers.emplace_back([this] { work(); });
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
            for (const QString &line : refused)
                report(line, false);
        }
        queue(ready);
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
        queue(m_intake.end());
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
            lock.unlock();
            QEventLoop wait;
            QTimer::singleShot(kWaitStepMs, &wait, &QEventLoop::quit);
            wait.exec(QEventLoop::ExcludeUserInputEvents);
            if (sinceLook.elapsed() >= m_tuning.stopCheckMs) {
                sinceLook.restart();
                stillGoing();
            }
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

private:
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
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const FolderFile &file : files)
            m_queue.push_back(file);
        m_changed.notify_all();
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
        FetchContext fetch(m_tuning, m_budget);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty() || m_listed; });
            if (m_stop || m_queue.empty())
                return;
            const FolderFile next = m_queue.front();
            m_queue.pop_front();
            ++m_busy;
            lock.unlock();
            file(next, fetch);
            lock.lock();
            --m_busy;
            m_changed.notify_all();
        }
    }

    // A completed file takes the blob's Last-Modified, by which a later run knows it as complete.
    void reportDone(const FolderFile &f, const QString &how)
    {
        const QString error = stampModified(f.destination, f.item.lastModified);
        QString line = QStringLiteral("\nDone: %1 (%2)\n").arg(f.relative, how);
        if (!error.isEmpty())
            line += QStringLiteral("(%1)\n").arg(error);
        report(line, true);
    }

    // One finished file: its line, and the counts.
    void report(const QString &line, bool ok)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (ok) {
                ++m_done;
            } else {
                ++m_failed;
                m_wantBox = true;
                m_changed.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_view.appendLog(line);
    }

    void file(const FolderFile &f, FetchContext &fetch)
    {
        const storage::BlobItem &item = f.item;
        const QString &destination = f.destination;
        if (isAlreadyComplete(destination, f.partialPath, item.size, item.lastModified)) {
            report(QStringLiteral("\nAlready complete: %1\n").arg(f.relative), true);
            return;
        }

        QuietView quiet;
        BlobToFile::Hooks hooks;
        hooks.partialPath = f.partialPath;
        // A box for every mismatch would hold the folder up file by file: the file's line says it, and the
        // file is counted as failed.
        hooks.warn = [](const QString &, const QString &) {};
        hooks.keepMismatchPartial = true;
        if (!item.etag.isEmpty()) {
            storage::BlobProperties known;
            known.size = item.size;
            known.etag = item.etag;
            known.contentMd5 = item.contentMd5;
            hooks.known = known;
        }
        const BlobToFile result = BlobToFile::run(m_folder.blobLink(item.name), destination, quiet, m_controls, fetch, hooks);
        switch (result.outcome) {
        case BlobToFile::Outcome::Completed: {
            QString how = QStringLiteral("%1 bytes").arg(item.size);
            if (result.resumedFrom > 0)
                how += QStringLiteral(", continued from %1 bytes").arg(result.resumedFrom);
            how += result.md5Verified ? QStringLiteral(", md5 verified") : QStringLiteral(", no md5 hash on the server to verify");
            reportDone(f, how);
            return;
        }
        case BlobToFile::Outcome::EmptyBlob: {
            const QString error = writeEmptyFile(destination);
            if (error.isEmpty())
                reportDone(f, QStringLiteral("0 bytes"));
            else
                report(QStringLiteral("\nFailed: %1: %2\n").arg(f.relative, error), false);
            return;
        }
        case BlobToFile::Outcome::Paused:
        case BlobToFile::Outcome::Left: {
            std::lock_guard<std::mutex> lock(m_mutex);
            stopLocked(result.outcome == BlobToFile::Outcome::Paused ? ChunkedControls::Next::Pause
                                                                     : ChunkedControls::Next::Leave);
            return;
        }
        case BlobToFile::Outcome::Failed: {
            if (result.md5Mismatch) {
                report(QStringLiteral("\nFailed: %1 (%2; it stays a partial file and is fetched again when the folder "
                                      "is downloaded again)\n").arg(f.relative, result.message),
                       false);
                return;
            }
            QString text = result.propertiesFailed
                ? QStringLiteral("could not read the properties of \"%1\": %2").arg(item.name, result.detail)
                : result.message;
            QString line = QStringLiteral("\nFailed: %1: %2\n").arg(f.relative, text);
            if (result.partialKept)
                line += QStringLiteral("(the file continues from where it stopped when the folder is downloaded again to "
                                       "the same destination)\n");
            report(line, false);
            return;
        }
        }
    }

    const FolderLink &m_folder;
    DownloadView &m_view;
    ChunkedControls &m_controls;
    FetchTuning m_tuning;
    std::shared_ptr<FetchBudget> m_budget;

    FolderIntake m_intake;   // used by the listing's thread only

    std::mutex m_mutex;   // the queue, the counts and the stop
    std::condition_variable m_changed;
    std::mutex m_logMutex;
    std::deque<FolderFile> m_queue;
    std::vector<std::thread> m_workers;
    int m_busy = 0;   // file threads working on a file
    bool m_listed = false;
    bool m_stop = false;
    ChunkedControls::Next m_stopWhy = ChunkedControls::Next::Go;
    bool m_wantBox = false;
    bool m_boxShown = false;
    int m_done = 0;
    int m_failed = 0;
};

} // namespace

void containerDownload(const QString &sas_url, const QString &saveDirectory, const std::optional<QString> &prefix,
                       DownloadView &view, DownloadFlags &flags, const FetchTuning &tuning)
{
    ChunkedControls controls(view, flags);
    controls.begin([&] { showStartedTransfer(view); });
    // A resumed folder request leaves the resume flag to the transfer that takes it over.
    flags.resumeRequested = 0;

    const std::optional<FolderLink> folder = parseFolderLink(sas_url);
    if (!folder) {
        view.warning(QStringLiteral("Error"), kFolderError);
        controls.restore();
        return;
    }

    // The files start while the listing is still coming in, page by page.
    FolderRun run(*folder, saveDirectory, view, controls, tuning);
    run.start();
    bool anyPage = false;
    std::optional<QString> listingError;
    bool nothingThere = false;   // the service's first answer refused the folder
    try {
        storage::listBlobPages(folder->link, folder->container, folder->folderPrefix + prefix.value_or(QString()),
                               [&](const QVector<storage::BlobItem> &page) {
                                   anyPage = true;
                                   return run.add(page);
                               },
                               tuning.listPageSize);
        run.listed();
    } catch (const storage::StorageError &e) {
        listingError = e.text();
        // Only the service itself, on its first answer, can say that the link names no usable folder;
        // a broken answer, a lost network or any later page is a failure of this download.
        nothingThere = !anyPage && e.httpStatus() >= 400 && e.httpStatus() < 500;
        run.listingFailed();
    } catch (const std::exception &e) {
        listingError = QString::fromUtf8(e.what());
        run.listingFailed();
    }
    const ChunkedControls::Next stopped = run.finish();
    if (listingError)
        view.appendLog(QStringLiteral("\n") + *listingError + QStringLiteral("\n"));
    // A Pause or Abort pressed meanwhile goes first: the listing is made again when the folder is.
    if (listingError && stopped == ChunkedControls::Next::Go) {
        view.warning(QStringLiteral("Error"), nothingThere ? kFolderError
                                                           : QStringLiteral("The folder's listing failed: ") + *listingError);
        if (!anyPage) {
            controls.restore();
            return;
        }
    }

    if (stopped == ChunkedControls::Next::Pause) {
        controls.stopForPause(saveDirectory);
        return;
    }
    if (stopped == ChunkedControls::Next::Leave) {
        if (!ChunkedControls::leaving())
            view.appendLog(continuesLaterText());
        return;
    }
    view.appendLog(QStringLiteral("\nFolder download finished: %1 files done, %2 failed\n").arg(run.done()).arg(run.failed()));
    controls.restore();
}

} // namespace download
