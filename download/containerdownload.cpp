/*
 * Downloads a folder of blobs one file at a time. The blobs are listed in full first; then each
 * one is checked for an acceptable name, skipped if an earlier run completed it, or handed to the
 * ranged single-file download. A file that fails is logged and counted and the run goes on, while
 * a pause, an abort or closing ends the whole run. The shared controls are consulted between files
 * and are also passed into each file's download, so a stop can take effect in either place. The
 * buttons are restored after a full run and after an early error, but not after a stopped run.
 */
#include "download/engines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "download/blobtofile.h"
#include "download/chunkedcontrols.h"
#include "download/folderfiles.h"
#include "download/folderlink.h"
#include "download/relativepath.h"
#include "storage/blobclient.h"

namespace download {

namespace {

const QString kFolderError = QStringLiteral("Could not find a valid Azure Container folder at this URL, wrong link or access expired");

// An empty blob becomes an empty file (the ranged download has nothing to fetch for it).
QString writeEmptyFile(const QString &destination)
{
    // mkpath() also succeeds when the folder is already there, so only a real failure ends here.
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return QStringLiteral("Could not create the folder ") + QFileInfo(destination).absolutePath();
    QFile file(destination);
    // WriteOnly truncates, so an older file of this name that had content ends up empty as well.
    if (!file.open(QIODevice::WriteOnly) || !file.flush())
        return QStringLiteral("Could not write %1: %2").arg(destination, file.errorString());
    file.close();
    return {};
}

// The folder's files, one after the other, through the ranged single-file download.
class FolderRun {
public:
    FolderRun(const FolderLink &folder, const QString &saveDirectory, DownloadView &view, ChunkedControls &controls)
        : m_folder(folder), m_saveDirectory(saveDirectory), m_view(view), m_controls(controls)
    {
    }

    // False when the run stopped (pause, abort, closing) before the end.
    bool run(const QVector<storage::BlobItem> &items)
    {
        // A first pass over the list, because the partial paths are worked out from all
        // destinations together. A name that is refused here is left out silently; file() meets it
        // again in the second pass and reports it.
        QStringList destinations;
        for (const storage::BlobItem &item : items) {
            if (const std::optional<QString> relative = relativeOf(item); relative && !item.isFolderMarker)
                destinations << QDir(m_saveDirectory).filePath(*relative);
        }
        m_partials = partialPaths(destinations);
        for (const storage::BlobItem &item : items) {
            if (item.isFolderMarker)
                continue;
            // Asked before every file, also one that turns out to need no download, so a long
            // stretch of already complete files can still be stopped.
            const ChunkedControls::Next next = m_controls.afterRange();
            if (next == ChunkedControls::Next::Pause) {
                m_controls.stopForPause(m_saveDirectory);
                return false;
            }
            if (next == ChunkedControls::Next::Leave)
                return false;
            if (!file(item))
                return false;
        }
        return true;
    }

    int done() const { return m_done; }
    int failed() const { return m_failed; }

private:
    // Every call counts, but the box appears once per run: with 500 failing files the user sees
    // one box, and the log and the final count tell the rest. Without a text nothing is logged
    // here, which suits a caller whose message is already in the log.
    void fail(const QString &text = {})
    {
        ++m_failed;
        if (!text.isEmpty())
            m_view.appendLog(text);
        if (!m_failureShown) {
            m_failureShown = true;
            m_view.warning(QStringLiteral("Warning"), QStringLiteral("Some files failed. Out of disk space? Download will "
                                                                     "continue with as many files as possible."));
        }
    }

    // Where a blob goes, relative to the destination folder; nothing (and `why`) when its name would
    // not stay inside it.
    std::optional<QString> relativeOf(const storage::BlobItem &item, QString *why = nullptr) const
    {
        QString reason;
        const std::optional<QString> safe = safeRelativePath(nameUnderFolder(item.name, m_folder.folderPrefix), &reason);
        if (why)
            *why = reason;
        return safe;
    }

    // One file; false when the run stops with it.
    bool file(const storage::BlobItem &item)
    {
        QString why;
        const std::optional<QString> safe = relativeOf(item, &why);
        if (!safe) {
            fail(QStringLiteral("\nRefused \"%1\": the name would not stay inside the destination folder (%2); "
                                "nothing was written for it\n").arg(item.name, why));
            return true;
        }
        // The claim comes before anything is looked up or written on disk. Blobs are taken in list
        // order, so the first to claim a name keeps it, and a later one that clashes is counted as
        // failed.
        if (const QString clash = m_names.claim(*safe); !clash.isEmpty()) {
            fail(QStringLiteral("\nRefused \"%1\": %2; nothing was written for it\n").arg(item.name, clash));
            return true;
        }
        const QString destination = QDir(m_saveDirectory).filePath(*safe);
        // run() built the map's keys with the same expression as `destination`, which is why the
        // lookup matches; change both together. A destination without an entry falls back to its
        // own name plus ".tmp".
        const QString partialPath = m_partials.value(destination, destination + QStringLiteral(".tmp"));
        // A file from an earlier run counts as done, so the totals cover the whole folder. The
        // return comes before the client is created, so no request is made for it.
        if (isAlreadyComplete(destination, partialPath, item.size, item.lastModified)) {
            ++m_done;
            m_view.appendLog(QStringLiteral("\n") + destination + QStringLiteral("\nAlready complete\n"));
            return true;
        }

        storage::BlobClient client(m_folder.blobLink(item.name));
        BlobToFile::Hooks hooks;
        hooks.partialPath = partialPath;
        // A box for every mismatch would hold the folder up file by file: a log line, and the file is
        // counted as failed.
        hooks.warn = [this](const QString &, const QString &message) {
            m_view.appendLog(QStringLiteral("\n") + message);
        };
        const BlobToFile result = BlobToFile::run(client, destination, m_view, m_controls, hooks);
        // The return value says whether the folder run goes on, not whether this file succeeded:
        // Failed gives true, and only Paused and Left give false.
        switch (result.outcome) {
        case BlobToFile::Outcome::Completed:
            // The mismatch text has gone to the log through `hooks.warn`, so fail() gets none.
            // Skipping countDone() also skips the time stamp by which a later run would take the
            // file as complete.
            if (result.md5Mismatch)
                fail();
            else
                countDone(destination, item);
            return true;
        case BlobToFile::Outcome::EmptyBlob: {
            const QString error = writeEmptyFile(destination);
            if (error.isEmpty()) {
                countDone(destination, item);
                m_view.appendLog(QStringLiteral("\n") + destination + QStringLiteral("\nDownload Complete!\n"));
            } else {
                fail(QStringLiteral("\n") + error + QStringLiteral("\n"));
            }
            return true;
        }
        case BlobToFile::Outcome::Paused:
            m_controls.stopForPause(m_saveDirectory);
            return false;
        case BlobToFile::Outcome::Left:
            if (!ChunkedControls::leaving())
                m_view.appendLog(continuesLaterText());
            return false;
        case BlobToFile::Outcome::Failed: {
            QString text = QStringLiteral("\n%1: %2\n").arg(result.title, result.message);
            // A failed properties read replaces the general text with one that names the blob. The
            // note about continuing later is added to whichever text stands.
            if (result.propertiesFailed)
                text = QStringLiteral("\n%1: could not read the properties of \"%2\": %3\n").arg(result.title, item.name, result.detail);
            if (result.partialKept)
                text += continuesLaterText();
            fail(text);
            return true;
        }
        }
        return true;
    }

    // A completed file takes the blob's Last-Modified, by which a later run knows it as complete.
    void countDone(const QString &destination, const storage::BlobItem &item)
    {
        // Counted before the stamping, because a stamp that fails does not undo the download: it
        // leaves a log line, and the file stays among those done.
        ++m_done;
        const QString error = stampModified(destination, item.lastModified);
        if (!error.isEmpty())
            m_view.appendLog(QStringLiteral("\n") + error + QStringLiteral("\n"));
    }

    // The link, the view and the controls are held by reference and must outlive this object;
    // containerDownload() keeps them alive for the whole run.
    const FolderLink &m_folder;
    QString m_saveDirectory;
    DownloadView &m_view;
    ChunkedControls &m_controls;
    FolderNames m_names;
    int m_done = 0;
    int m_failed = 0;
    bool m_failureShown = false;
    QHash<QString, QString> m_partials;   // destination -> its partial file
};

} // namespace

void containerDownload(const QString &sas_url, const QString &saveDirectory, const std::optional<QString> &prefix,
                       DownloadView &view, DownloadFlags &flags)
{
    ChunkedControls controls(view, flags);
    controls.begin([&] { showStartedTransfer(view); });
    // A resumed folder request leaves the resume flag to the transfer that takes it over.
    flags.resumeRequested = 0;

    // begin() has already changed the controls, so each early return from here on calls restore()
    // itself.
    const std::optional<FolderLink> folder = parseFolderLink(sas_url);
    if (!folder) {
        view.warning(QStringLiteral("Error"), kFolderError);
        controls.restore();
        return;
    }
    QVector<storage::BlobItem> items;
    try {
        // The two prefixes are joined as they are, with no separator added: "a/" and "b" ask for
        // names that begin with "a/b", which fits "a/b.txt" as well as "a/bc/d".
        items = storage::listBlobs(folder->link, folder->container, folder->folderPrefix + prefix.value_or(QString()));
    } catch (const std::exception &e) {
        view.appendLog(QStringLiteral("\n") + QString::fromUtf8(e.what()) + QStringLiteral("\n"));
        view.warning(QStringLiteral("Error"), kFolderError);
        controls.restore();
        return;
    }

    FolderRun run(*folder, saveDirectory, view, controls);
    // A stopped run returns without the totals line and without restore(), which would otherwise
    // reset the buttons of a paused transfer. An empty listing is no stop: it ends normally with 0
    // done and 0 failed.
    if (!run.run(items))
        return;
    view.appendLog(QStringLiteral("\nFolder download finished: %1 files done, %2 failed\n").arg(run.done()).arg(run.failed()));
    controls.restore();
}

} // namespace download
