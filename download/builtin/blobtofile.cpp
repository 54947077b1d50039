#include "download/builtin/blobtofile.h"

#include <cerrno>
#include <exception>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "download/builtin/chunkplan.h"
#include "download/builtin/closingproperties.h"
#include "download/builtin/fetchtrace.h"
#include "download/builtin/filedigest.h"
#include "download/destinationcheck.h"
#include "download/partial/filewrite.h"
#include "download/partial/partialrecord.h"
#include "download/partial/replacefile.h"
#include "download/progresspublisher.h"
#include "storage/blobclient.h"
#include "storage/storageerror.h"

namespace download {

namespace {

const QString kDownloadError = QStringLiteral("File Download Error");
const QString kUnknownError = QStringLiteral("Unknown error downloading file ");

BlobToFile failure(const QString &title, const QString &message, bool partialKept = false,
                   const FailureCause &cause = {})
{
    BlobToFile r;
    r.outcome = BlobToFile::Outcome::Failed;
    r.title = title;
    r.message = message;
    r.partialKept = partialKept;
    r.cause = cause;
    return r;
}

// A local call that failed just now, by its errno.
FailureCause localNow()
{
    return localFailure(errno);
}

BlobToFile ended(BlobToFile::Outcome outcome)
{
    BlobToFile r;
    r.outcome = outcome;
    return r;
}

QString progressText(qint64 done, qint64 total)
{
    return QStringLiteral("%1/%2").arg(done).arg(total);
}

// What the fetch phase checked.
struct Checked {
    int ranges = 0;              // ranges fetched whose bytes matched the MD5 sent with them
    bool rangeMismatch = false;  // it failed at a range that did not match, every time
    bool unchecked = false;      // a range came with no MD5 of its own (see PieceFetch::Result)
    bool serviceBusy = false;    // it failed because the service stayed busy until we gave up
};

// Steps of the fetch phase. Returns the failure's own text (its cause in *cause), or an empty string when
// every range was written; `stop` tells why it stopped early.
QString fetchRanges(const QUrl &url, const QString &partialPath, qint64 blobSize, qint64 abortedFileSize,
                    const QByteArray &etag, DownloadView &view, ProgressPublisher &progress, ChunkedControls &controls,
                    FollowingDigest &digest,
                    PartialRecord &record, bool oneAnswer, FetchContext &context, const std::function<void()> &lastAsked,
                    BlobToFile::Outcome *stop, Checked *checked, FailureCause *cause)
{
    const qint64 count = numChunks(blobSize, abortedFileSize);
    view.showProgress(progressText(0, count));

    // Pieces are written where they belong, so the file is not opened for appending.
    QFile partial(partialPath);
    QString notOpened;
    bool created = false;
    errno = 0;
    if (!openPartialFile(partial, &notOpened, &created)) {
        *cause = localNow();
        return notOpened;
    }
    // The new partial file and its record are kept across a power cut. (A file fetched in one answer
    // needs no such care: lost, it costs that one answer again.)
    if (created && !oneAnswer && !syncFolderOf(partialPath, &notOpened)) {
        *cause = localNow();
        return notOpened;
    }

    qint64 counted = 0;   // ranges wholly written and counted
    ChunkedControls::Next next = ChunkedControls::Next::Go;
    PieceFetch fetch({url, etag, abortedFileSize, blobSize, record.keptPieces()}, partial, context.lanes, *context.budget,
                     context.tuning);
    PieceFetch::Events events;
    const int earlierRanges = record.prefixRanges();
    events.durable = [&](qint64 prefix, int ranges, const CheckedPieces &beyond, QString *error) {
        // The record says which bytes of the file are complete only once they are on disk. A file fetched
        // in one answer keeps the record's prefix of 0: stopped before it takes its name, it starts again.
        if (!oneAnswer && !record.writePrefix(prefix, earlierRanges + ranges, error, beyond))
            return false;
        if (next == ChunkedControls::Next::Leave)
            return true;
        while (counted < count && chunkRange(counted, blobSize, abortedFileSize).end <= prefix)
            view.showProgress(progressText(++counted, count));
        return true;
    };
    // The digest follows every step of the written prefix (it need not wait for the disk), so that
    // little is left to read at the end. The last step is read by its finish(): a file complete at once
    // needs no reading ahead (nor its thread).
    events.written = [&](qint64 prefix) {
        if (prefix < blobSize)
            digest.advanceTo(prefix);
    };
    // The progress moves with every byte that comes in; what the view is told as received counts only
    // whole pieces whose bytes matched.
    events.arriving = [&](qint64 arriving) {
        if (next == ChunkedControls::Next::Leave)
            return;
        TransferProgress p = progress.last();
        p.bytesDone = qMax(p.bytesDone, arriving);
        progress.publish(p);
    };
    events.received = [&](qint64 received) {
        if (next != ChunkedControls::Next::Leave)
            view.reportBytes(received, blobSize);
    };
    events.lastAsked = lastAsked;
    events.stop = [&] {
        next = controls.poll();
        return next != ChunkedControls::Next::Go;
    };
    // The program closing, or a newer transfer: at once, and without touching the screen.
    events.stopNow = [&] { return next == ChunkedControls::Next::Leave; };
    const PieceFetch::Result result = fetch.run(events);
    checked->ranges = result.rangesChecked;
    checked->rangeMismatch = result.rangeMismatch;
    checked->unchecked = result.uncheckedRange;
    // A pause asked for as the last bytes came in is still honoured, as after any range.
    if (result.end == PieceFetch::End::Done)
        next = controls.poll();
    errno = 0;
    partial.close();
    checked->serviceBusy = result.serviceBusy;
    if (result.end == PieceFetch::End::Failed) {
        *cause = result.cause;
        return result.error;
    }
    if (partial.error() != QFileDevice::NoError) {
        *cause = localNow();
        return QStringLiteral("could not close %1: %2").arg(partialPath, partial.errorString());
    }
    if (next != ChunkedControls::Next::Go)
        *stop = next == ChunkedControls::Next::Pause ? BlobToFile::Outcome::Paused : BlobToFile::Outcome::Left;
    return {};
}

// Verification: the partial file's digest against the blob's Content-MD5. Every one of the file's
// `ranges` ranges was checked on the way against the MD5 the service sent with it. Returns a failure's
// text when the file cannot be read.
QString verify(ClosingProperties *closing, const storage::BlobProperties &first, const QString &partialPath,
               FollowingDigest &digest, DownloadView &view, const BlobToFile::Hooks &hooks, int ranges, bool allChecked,
               bool *mismatch, bool *verified, QString *digests)
{
    // Every range carried If-Match with the ETag of the first properties, and every answer was of that
    // version: its Content-MD5 is the one to compare with. Asked again (unless a listing gave it), it
    // comes fresh from the service; when that call fails or finds another version, the first one holds.
    QByteArray stored = first.contentMd5;
    if (closing) {
        const std::optional<storage::BlobProperties> again = closing->take();
        if (again && again->etag == first.etag)
            stored = again->contentMd5;
    }
    if (stored.size() != 16) {
        view.appendLog(QStringLiteral("\nWARNING: md5 hash not present on server side, could not verify file integrity"));
        view.appendLog(QStringLiteral("\n") + rangesCheckedText(ranges));
        return {};
    }
    const QString storedHex = QString::fromLatin1(stored.toHex());
    view.appendLog(QStringLiteral("\nVerifying file integrity...\n"));
    QString error;
    const std::optional<QString> localHex = digest.finish(QFileInfo(partialPath).size(), &error);
    qCDebug(lcFetch, "digest finished");
    if (!localHex)
        return QStringLiteral("could not read %1 to verify it: %2").arg(partialPath, error);
    view.appendLog(QStringLiteral("md5 hash: ") + *localHex + QStringLiteral("\n"));
    view.appendLog(QStringLiteral("Azure hash: ") + storedHex + QStringLiteral("\n"));
    if (*localHex == storedHex) {
        *verified = true;
        view.appendLog(QStringLiteral("File integrity verified!"));
    } else {
        *mismatch = true;
        *digests = QStringLiteral("md5 hash %1, Azure hash %2").arg(*localHex, storedHex);
        // Every range matched what the service sent: the bytes are the service's, its stored MD5 is not.
        const QString detail = allChecked ? staleMd5Text() : QString();
        if (allChecked)
            view.appendLog(QStringLiteral("\n") + detail);
        if (hooks.warn)
            hooks.warn(QStringLiteral("md5 Warning!"), QStringLiteral("WARNING! md5 hash did not match, file may be corrupted"),
                       detail);
    }
    return {};
}

} // namespace

QString rangesCheckedText(int ranges)
{
    return QStringLiteral("Every range was checked against the MD5 the service sent with it (%1 %2, all matched).")
        .arg(ranges).arg(ranges == 1 ? QStringLiteral("range") : QStringLiteral("ranges"));
}

QString staleMd5Text()
{
    return QStringLiteral("Every range of the file matched the MD5 the service sent with it: the file holds exactly the "
                          "bytes the service sent, and the MD5 stored with the blob disagrees with them. The stored MD5 is "
                          "out of date, or the data changed on the service; ask the data's owner.");
}

QString continuesLaterText()
{
    return QStringLiteral("\nDOWNLOAD STOPPED\nThe download continues from where it stopped when the same file "
                          "is downloaded again to the same destination\n");
}

BlobToFile BlobToFile::run(const storage::BlobLink &link, const QString &destination, DownloadView &view,
                           ChunkedControls &controls, FetchContext &fetch, const Hooks &hooks)
{
    // A client (and its network access) only when the properties are not known already: a folder's
    // small files would otherwise pay for one each.
    std::optional<storage::BlobClient> client;
    const QString partialPath = hooks.partialPath.isEmpty() ? destination + QStringLiteral(".tmp") : hooks.partialPath;
    // One transfer at a time works on a partial file; its record says which version of the blob it holds.
    // (The record lies beside the partial file, so the destination's folder is made first.)
    // Nothing is written into a device, through a planted link, or over the program's own tool.
    QString refused = destinationRefusal(destination);
    for (const QString &own : {partialPath, PartialRecord::pathFor(partialPath)}) {
        if (refused.isEmpty())
            refused = symlinkRefusal(own);
    }
    if (!refused.isEmpty())
        return failure(kDownloadError, kUnknownError + destination + QStringLiteral(": ") + refused);
    const QString folder = QFileInfo(destination).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        return failure(kDownloadError, QStringLiteral("Could not create the folder ") + folder, false, localNow());
    PartialRecord record(partialPath);
    QString locked;
    errno = 0;
    if (!record.lock(&locked)) {
        const FailureCause cause = record.heldElsewhere() ? FailureCause(OutcomeKind::DestinationBusy) : localNow();
        return failure(kDownloadError, kUnknownError + destination + QStringLiteral(": ") + locked, false, cause);
    }

    // Start: continue from the partial file.
    qint64 abortedFileSize = 0;
    const QFileInfo partialInfo(partialPath);
    if (partialInfo.exists()) {
        if (!partialInfo.isFile())
            return failure(kDownloadError, kUnknownError + destination + QStringLiteral(": %1 is not a file").arg(partialPath));
        // Past its recorded complete prefix the file may have gaps: it is cut back to that prefix.
        QString why;
        bool restarted = false;
        abortedFileSize = record.resumeOffset(&why, &restarted);
        if (!why.isEmpty())
            return failure(kDownloadError, kUnknownError + destination + QStringLiteral(": ") + why, true);
        if (restarted) {
            view.appendLog(QStringLiteral("\nThe partial file %1 has no record of which of its bytes are complete and "
                                          "checked: it starts again from its first byte\n").arg(partialPath));
        }
        view.appendLog(QStringLiteral("\nDetected aborted download at ") + partialPath + QStringLiteral("\nResuming Download at ")
                       + QString::number(abortedFileSize) + QStringLiteral(" bytes\n"));
    }

    // Size check.
    storage::BlobProperties properties;
    try {
        qCDebug(lcFetch, "properties");
        if (!hooks.known && !hooks.checked)
            client.emplace(link);
        properties = hooks.known ? *hooks.known : hooks.checked ? *hooks.checked : client->getProperties();
        qCDebug(lcFetch, "properties answered");
    } catch (const storage::StorageError &e) {
        BlobToFile r = failure(QStringLiteral("Error"),
                               QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired"),
                               false, serviceFailure(e.httpStatus(), e.errorCode()));
        r.propertiesFailed = true;
        r.detail = e.text();
        return r;
    } catch (const std::exception &e) {
        BlobToFile r = failure(QStringLiteral("Error"),
                               QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired"));
        r.propertiesFailed = true;
        r.detail = QString::fromUtf8(e.what());
        const auto *storageError = dynamic_cast<const storage::StorageError *>(&e);
        r.serviceBusy = storageError && storageError->busy() && storageError->gaveUp();
        return r;
    }
    const qint64 blobSize = properties.size;
    if (blobSize == 0)
        return ended(Outcome::EmptyBlob);
    // A new file that comes in one answer is flushed to disk once, before it takes its name; its record
    // needs no flush of its own (lost, it costs that one answer again).
    const bool oneAnswer = !partialInfo.exists()
        && blobSize <= qMin(fetch.tuning.smallestPiece, fetch.tuning.pieceSize);
    QString discarded;
    errno = 0;
    const QString recordError = record.prepare({properties.etag, blobSize}, &abortedFileSize, &discarded, !oneAnswer);
    if (!recordError.isEmpty())
        return failure(kDownloadError, kUnknownError + recordError, QFileInfo::exists(partialPath), localNow());
    if (!discarded.isEmpty())
        view.appendLog(discarded);
    qint64 keptBytes = 0;   // complete past the prefix, kept by the run before
    for (const CheckedPiece &piece : record.keptPieces())
        keptBytes += piece.end - piece.start;
    if (keptBytes > 0) {
        view.appendLog(QStringLiteral("%1 bytes past it are complete and kept (%2 %3): only the rest is fetched\n")
                           .arg(keptBytes)
                           .arg(record.keptPieces().size())
                           .arg(record.keptPieces().size() == 1 ? QStringLiteral("piece") : QStringLiteral("pieces")));
    }

    view.appendLog(QStringLiteral("\n") + destination + QStringLiteral("\nDownloading 100 MB chunks: "));

    // A partial file longer than the blob cannot be its beginning: the blob was replaced since.
    // Completing it would put a file of another version in place of the destination.
    if (abortedFileSize > blobSize) {
        return failure(kDownloadError,
                       kUnknownError + destination
                           + QStringLiteral(": the partial file %1 holds %2 bytes, more than the blob's %3 bytes, so it "
                                            "belongs to another version of the blob. Move or delete it, then download again.")
                                 .arg(partialPath, QString::number(abortedFileSize), QString::number(blobSize)));
    }

    // Unless a listing gave the properties, they are asked for again to verify the file.
    // It goes out on the spare lane, opened now.
    std::optional<ClosingProperties> closing;
    if (!hooks.known) {
        fetch.lanes.warm(-1, link.url);
        closing.emplace(link.url, fetch.lanes.spare());
    }

    // The ranges the file is made of, each checked against the MD5 the service sent with it.
    int ranges = record.prefixRanges();
    bool allChecked = true;

    // The digest follows the partial file from its first byte while the ranges come in.
    FollowingDigest digest(partialPath);
    digest.advanceTo(abortedFileSize);
    ProgressPublisher progress(view);
    TransferProgress started;
    started.bytesDone = abortedFileSize + keptBytes;
    started.bytesTotal = blobSize;
    started.filesTotal = 1;
    progress.publish(started, true);
    view.reportBytes(abortedFileSize + keptBytes, blobSize);

    if (abortedFileSize < blobSize) {
        if (hooks.fetchStarting)
            hooks.fetchStarting();
        Outcome stop = Outcome::Completed;
        FailureCause cause;
        qCDebug(lcFetch, "fetch starts");
        Checked checked;
        const QString error = fetchRanges(link.url, partialPath, blobSize, abortedFileSize, properties.etag, view,
                                          progress, controls, digest, record, oneAnswer, fetch,
                                          [&] {
                                              if (closing)
                                                  closing->send();
                                          },
                                          &stop, &checked, &cause);
        qCDebug(lcFetch, "fetch ended");
        ranges += checked.ranges;
        allChecked = !checked.unchecked;
        if (!error.isEmpty()) {
            BlobToFile r = failure(kDownloadError, kUnknownError + error, QFileInfo::exists(partialPath), cause);
            r.rangeMismatch = checked.rangeMismatch;
            r.serviceBusy = checked.serviceBusy;
            if (r.rangeMismatch)
                r.cause = FailureCause(OutcomeKind::Md5Mismatch);   // the service's bytes differ from its own MD5
            return r;
        }
        if (stop != Outcome::Completed)
            return ended(stop);
    }

    // Whatever happened on the way, only a file of the blob's length is ever named as the blob.
    const qint64 fetched = QFileInfo(partialPath).size();
    if (fetched != blobSize) {
        return failure(kDownloadError, kUnknownError + QStringLiteral("the partial file %1 holds %2 bytes, not the blob's %3")
                                                          .arg(partialPath, QString::number(fetched), QString::number(blobSize)), true);
    }

    TransferProgress checking = progress.last();
    checking.bytesDone = blobSize;
    checking.verification = TransferProgress::Verification::Verifying;
    progress.publish(checking, true);
    const auto publishChecked = [&](bool mismatch, bool verified) {
        TransferProgress checked = checking;
        checked.filesDone = 1;
        checked.verification = mismatch   ? TransferProgress::Verification::Mismatch
                               : verified ? TransferProgress::Verification::Verified
                                          : TransferProgress::Verification::Unverified;
        progress.publish(checked, true);
    };
    bool mismatch = false;
    bool verified = false;
    QString digests;
    QString error = verify(closing ? &*closing : nullptr, properties, partialPath, digest, view, hooks, ranges, allChecked,
                           &mismatch, &verified, &digests);
    // No handle on the partial file may be open while it is renamed (some systems refuse it then).
    digest.stop();
    if (error.isEmpty() && mismatch && hooks.keepMismatchPartial) {
        // Recorded as no version of the blob: the next run discards these bytes and fetches them again.
        QString why;
        record.write({QByteArrayLiteral("md5-mismatch"), 0}, &why);
        publishChecked(true, false);
        BlobToFile r = failure(kDownloadError, QStringLiteral("md5 mismatch: ") + digests, true,
                               FailureCause(OutcomeKind::Md5Mismatch));
        r.md5Mismatch = true;
        return r;
    }
    // The finished file carries the blob's Last-Modified, so a later run can tell it holds this version
    // (a folder's files are given theirs by the folder download). Renaming keeps it.
    if (error.isEmpty() && !hooks.known)
        error = stampModified(partialPath, properties.lastModified);
    FailureCause cause;   // reading the file back for its digest
    if (error.isEmpty()) {
        errno = 0;
        error = replaceFile(partialPath, destination);
        cause = localNow();
    }
    if (!error.isEmpty())
        return failure(kDownloadError, kUnknownError + error, true, cause);
    publishChecked(mismatch, verified);
    view.appendLog(QStringLiteral("\nDownload Complete!\n"));
    BlobToFile r = ended(Outcome::Completed);
    r.md5Mismatch = mismatch;
    r.md5Verified = verified;
    r.resumedFrom = abortedFileSize;
    r.rangesChecked = allChecked ? ranges : 0;
    return r;
}

} // namespace download
