#include "download/engines.h"

#include <algorithm>

#include "download/builtin/blobtofile.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/lanesahead.h"
#include "download/failure.h"
#include "download/folder/folderclaim.h"
#include "download/pathfilter.h"
#include "download/folder/folderlink.h"
#include "download/folder/folderrun.h"
#include "storage/blobclient.h"
#include "storage/storageerror.h"

namespace download {

namespace {

const QString kFolderError = QStringLiteral("Could not find a valid Azure Container folder at this URL, wrong link or access expired");

// A small file costs a round trip and little else, so a folder keeps more of them in flight than one
// file has pieces: with the default tuning, up to kFolderFilesInFlight requests at once (the memory
// for bytes ahead of a written prefix stays the same budget). A tuning asked for on purpose is kept.
constexpr int kFolderFilesInFlight = 32;

FetchTuning folderTuning(FetchTuning tuning)
{
    if (tuning.connections == defaultFetchTuning().connections)
        tuning.connections = std::max(tuning.connections, kFolderFilesInFlight);
    return tuning;
}

} // namespace

using folderrun::FolderRun;

TransferOutcome containerDownload(const QString &sas_url, const QString &saveDirectory,
                                  const std::optional<QString> &prefix, const TransferOptions &options,
                                  DownloadView &view, DownloadFlags &flags, const FetchTuning &tuning)
{
    // Lanes opened ahead while the code was checked were opened for a file: a folder's files have
    // connections of their own, and those would stay open (a thread and a connection each) until it ends.
    dropLanesOpenedAhead();
    ChunkedControls controls(view, flags);
    controls.begin([&] { showStartedTransfer(view); });
    // A resumed folder request leaves the resume flag to the transfer that takes it over.
    flags.resumeRequested = 0;

    const std::optional<FolderLink> folder = parseFolderLink(sas_url);
    if (!folder) {
        view.warning(QStringLiteral("Error"), kFolderError);
        controls.restore();
        return outcomeOf(OutcomeKind::NotFound, kFolderError, true);
    }
    // Two folder downloads into one folder would take each other's files away file by file.
    FolderClaim claim(saveDirectory);
    if (claim.taken()) {
        const QString text = FolderClaim::takenMessage(saveDirectory);
        view.warning(QStringLiteral("Error"), text);
        controls.restore();
        return outcomeOf(OutcomeKind::DestinationBusy, text, true);
    }

    QString badPattern;
    const std::optional<PathFilter> filter = PathFilter::make(options.include, options.exclude, &badPattern);
    if (!filter) {
        view.warning(QStringLiteral("Error"), badPattern);
        controls.restore();
        return outcomeOf(OutcomeKind::Failed, badPattern, true);
    }

    // The files start while the listing is still coming in, page by page.
    FolderRun run(*folder, saveDirectory, view, controls, folderTuning(tuning), options.limitRate);
    run.setFilter(*filter);
    run.start();
    bool anyPage = false;
    std::optional<QString> listingError;
    FailureCause listingCause;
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
        listingCause = serviceFailure(e.httpStatus(), e.errorCode());
        // A broken answer is no network failure, though no status came with it.
        if (e.httpStatus() == 0 && !e.transient())
            listingCause.kind = OutcomeKind::Failed;
        run.listingFailed();
    } catch (const std::exception &e) {
        listingError = QString::fromUtf8(e.what());
        run.listingFailed();
    }
    const ChunkedControls::Next stopped = run.finish();
    // The destination is free for a Resume before the controls offer one.
    claim.release();
    // Only the service itself, on its first answer, can say that the link names no usable folder; a
    // broken answer, a lost network or any later page is a failure of this download.
    const bool nothingThere = listingError && !anyPage && listingCause.httpStatus >= 400 && listingCause.httpStatus < 500;
    if (listingError)
        view.appendLog(QStringLiteral("\n") + *listingError + QStringLiteral("\n"));
    // A Pause or Abort pressed meanwhile goes first: the listing is made again when the folder is.
    if (listingError && stopped == ChunkedControls::Next::Go) {
        const QString text = nothingThere ? kFolderError : QStringLiteral("The folder's listing failed: ") + *listingError;
        view.warning(QStringLiteral("Error"), text);
        if (!anyPage) {
            controls.restore();
            return run.tally().counted(failedOutcome(listingCause, storage::redactSecrets(text + QStringLiteral(" (")
                                                                                             + *listingError + QStringLiteral(")"))));
        }
    }

    if (stopped == ChunkedControls::Next::Pause) {
        const bool aborted = controls.stopForPause(saveDirectory);
        return run.tally().counted(outcomeOf(aborted ? OutcomeKind::Aborted : OutcomeKind::Paused));
    }
    if (stopped == ChunkedControls::Next::Leave) {
        if (!ChunkedControls::leaving())
            view.appendLog(continuesLaterText());
        return run.tally().counted(outcomeOf(OutcomeKind::Left));
    }
    view.appendLog(QStringLiteral("\nFolder download finished: %1 files done, %2 failed\n").arg(run.done()).arg(run.failed()));
    controls.restore();
    TransferOutcome outcome = run.tally().outcome();
    // A selection that chose none of the folder's files leaves nothing to do: that is done.
    if (outcome.kind == OutcomeKind::Empty && (!options.include.isEmpty() || !options.exclude.isEmpty()))
        outcome.kind = OutcomeKind::Verified;
    if (run.failed() > 0)
        outcome.detail = QStringLiteral("%1 of the folder's files failed; run the same command again to retry them")
                             .arg(run.failed());
    if (listingError && !(run.failed() > 0 && moreTelling(FailureCause(outcome.kind), listingCause))) {
        // The files listed before the listing failed are in; the others were never seen.
        TransferOutcome failed = failedOutcome(listingCause, storage::redactSecrets(QStringLiteral("The folder's listing failed: ")
                                                                                   + *listingError), true);
        outcome = run.tally().counted(failed);
    }
    return outcome;
}

} // namespace download
