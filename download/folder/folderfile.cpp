/*
 * Brings one file of a folder to its destination and reports the end as a FolderFileEnd: done,
 * failed or stopped. fetchFolderFile() first accepts a file that is already complete, and
 * otherwise runs BlobToFile and translates its outcome. Finished files pass through done(), which
 * stamps the time, and failures through failed(), which carries the cause. It shows nothing
 * itself: the text for the log travels back in the end's line, and progress goes through the grown
 * callback.
 */
#include "download/folder/folderfile.h"

#include <cerrno>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "download/builtin/blobtofile.h"
#include "download/folder/folderfiles.h"
#include "download/folder/quietview.h"
#include "download/partial/replacefile.h"

namespace download {

namespace {

// An empty blob becomes an empty file (the ranged download has nothing to fetch for it). A failure's
// errno goes to *osError.
QString writeEmptyFile(const QString &destination, int *osError)
{
    // Cleared first, so that a failure which sets no error number does not report one left over
    // from an earlier call.
    errno = 0;
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
        *osError = errno;
        return QStringLiteral("Could not create the folder ") + QFileInfo(destination).absolutePath();
    }
    QFile file(destination);
    // Opening for writing also empties an older file at this path. The flush brings a write error
    // out here, while it can still be reported.
    if (!file.open(QIODevice::WriteOnly) || !file.flush()) {
        *osError = errno;
        return QStringLiteral("Could not write %1: %2").arg(destination, file.errorString());
    }
    file.close();
    return {};
}

FolderFileEnd failed(const QString &line, const FailureCause &cause)
{
    FolderFileEnd end;
    end.line = line;
    end.cause = cause;
    return end;
}

// A completed file: it takes the blob's Last-Modified, and its line says `how` it came.
FolderFileEnd done(const FolderFile &f, const QString &how, bool verified)
{
    FolderFileEnd end;
    end.kind = FolderFileEnd::Kind::Done;
    end.verified = verified;
    // The stamp is what a later run compares to see that the file is complete. If it cannot be
    // set, the file still counts as done and the reason is added to its line.
    const QString error = stampModified(f.destination, f.item.lastModified);
    end.line = QStringLiteral("\nDone: %1 (%2)\n").arg(f.relative, how);
    if (!error.isEmpty())
        end.line += QStringLiteral("(%1)\n").arg(error);
    return end;
}

} // namespace

FolderFileEnd fetchFolderFile(const FolderLink &folder, const FolderFile &f, ChunkedControls &controls,
                              FetchContext &fetch, const std::function<void(qint64 grown)> &grown)
{
    const storage::BlobItem &item = f.item;
    const QString &destination = f.destination;
    if (isAlreadyComplete(destination, f.partialPath, item.size, item.lastModified)) {
        // The whole size is reported as progress at once, since no bytes will arrive for this
        // file.
        grown(item.size);
        // Complete by its length and Last-Modified; its digest was checked when it was fetched.
        FolderFileEnd end;
        end.kind = FolderFileEnd::Kind::Done;
        end.verified = true;
        end.line = QStringLiteral("\nAlready complete: %1\n").arg(f.relative);
        return end;
    }

    QuietView quiet(grown);
    BlobToFile::Hooks hooks;
    hooks.partialPath = f.partialPath;
    // A box for every mismatch would hold the folder up file by file: the file's line says it, and the
    // file is counted as failed.
    hooks.warn = [](const QString &, const QString &, const QString &) {};
    // A partial file whose digest differs is kept, as the failure line below tells the user.
    hooks.keepMismatchPartial = true;
    // The listing's properties are handed on only when they include an ETag. Otherwise known stays
    // unset.
    if (!item.etag.isEmpty()) {
        storage::BlobProperties known;
        known.size = item.size;
        known.etag = item.etag;
        known.contentMd5 = item.contentMd5;
        hooks.known = known;
    }
    const BlobToFile result = BlobToFile::run(folder.blobLink(item.name), destination, quiet, controls, fetch, hooks);
    switch (result.outcome) {
    case BlobToFile::Outcome::Completed: {
        QString how = QStringLiteral("%1 bytes").arg(item.size);
        // A resumed file of 1000 bytes reads "1000 bytes, continued from 400 bytes, md5 verified".
        if (result.resumedFrom > 0)
            how += QStringLiteral(", continued from %1 bytes").arg(result.resumedFrom);
        how += result.md5Verified ? QStringLiteral(", md5 verified") : QStringLiteral(", no md5 hash on the server to verify");
        FolderFileEnd end = done(f, how, result.md5Verified);
        // No digest to compare is not a failure: the file is Done, but marked so that it can be
        // told apart from a verified one.
        end.unverified = !result.md5Verified;
        return end;
    }
    // The size comes from the fetch and not from the listing, so the empty file is made here, once
    // the outcome is known.
    case BlobToFile::Outcome::EmptyBlob: {
        int osError = 0;
        const QString error = writeEmptyFile(destination, &osError);
        if (error.isEmpty())
            return done(f, QStringLiteral("0 bytes"), true);   // nothing there to differ
        return failed(QStringLiteral("\nFailed: %1: %2\n").arg(f.relative, error), localFailure(osError));
    }
    case BlobToFile::Outcome::Paused:
    // A stop is no failure, so it has no line or cause. It passes on whether the user paused or
    // the download is to be left.
    case BlobToFile::Outcome::Left: {
        FolderFileEnd end;
        end.kind = FolderFileEnd::Kind::Stopped;
        end.stop = result.outcome == BlobToFile::Outcome::Paused ? ChunkedControls::Next::Pause : ChunkedControls::Next::Leave;
        return end;
    }
    case BlobToFile::Outcome::Failed:
        break;
    }
    // Only a failed fetch gets this far, as the other outcomes have returned. A mismatch goes
    // first because its line promises a new fetch, not a continuation from where the file stopped.
    if (result.md5Mismatch) {
        FolderFileEnd end = failed(QStringLiteral("\nFailed: %1 (%2; it stays a partial file and is fetched again when the "
                                                  "folder is downloaded again)\n").arg(f.relative, result.message),
                                   result.cause);
        end.mismatched = true;
        return end;
    }
    // When the properties could not be read, the text is built from the blob's full name and the
    // detail.
    const QString text = result.propertiesFailed
        ? QStringLiteral("could not read the properties of \"%1\": %2").arg(item.name, result.detail)
        : result.message;
    QString line = QStringLiteral("\nFailed: %1: %2\n").arg(f.relative, text);
    // The hint to continue is added only if a partial file was really kept.
    if (result.partialKept)
        line += QStringLiteral("(the file continues from where it stopped when the folder is downloaded again to "
                               "the same destination)\n");
    return failed(line, result.cause);
}

} // namespace download
