#include "download/request.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>
#include <QUrl>

#include "download/builtin/chunkedcontrols.h"
#include "download/codecheck.h"
#include "download/engines.h"
#include "download/failure.h"
#include "download/spacecheck.h"
#include "download/folder/programfolder.h"
#include "download/transfers.h"
#include "storage/blobclient.h"
#include "storage/links.h"

namespace download {

namespace {

// Starts the worker of this request. The transfer is announced first, so that a Pause or Abort pressed
// before the worker begins is kept for it and not taken by an older worker that is still ending.
// `engine` returns the transfer's outcome, which goes to the view unless the program is closing (the
// view may be going away then).
void startWorker(DownloadFlags &flags, DownloadView &workerView, std::function<TransferOutcome()> engine)
{
    flags.announceTransfer();
    startTransferWorker([&workerView, engine = std::move(engine)]() {
        const TransferOutcome outcome = engine();
        if (!stopRequested())
            workerView.reportOutcome(outcome);
    });
}

// `seen`: the blob's properties when they were learnt; `refusal`: where the service's answer means that
// no transfer can work, how it refused.
bool namesEmptyBlob(const QString &sas_url, RequestEnvironment &env, std::optional<storage::BlobProperties> *seen,
                    std::optional<ServiceRefusal> &refusal)
{
    if (const std::optional<storage::BlobProperties> checked = env.checkedProperties(sas_url)) {
        *seen = checked;
        return checked->size == 0;
    }
    const BlobCheck check = checkBlobLink(sas_url);
    if (check.properties) {
        *seen = check.properties;
        return (*seen)->size == 0;
    }
    refusal = check.refusal;
    env.diagnostic(QStringLiteral("Not a blob? Invalid SAS URL"));
    return false;
}

// A request that ends without a transfer tells its view how.
void endRequest(DownloadView &view, OutcomeKind kind, const QString &detail, bool shown)
{
    view.reportOutcome(outcomeOf(kind, detail, shown));
}

QString noBlobText()
{
    return QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired");
}

QString noFolderText()
{
    return QStringLiteral("Could not find a valid Azure Container folder at this URL, wrong link or access expired");
}

// A link that names a container alone has exactly one "/" in its path.
bool pathNamesContainer(const QString &sas_url_directory)
{
    return QUrl(sas_url_directory).path(QUrl::FullyEncoded).count(QLatin1Char('/')) == 1;
}

QString lastNamePart(const QString &blobName)
{
    return blobName.mid(blobName.lastIndexOf(QLatin1Char('/')) + 1);
}

// The "Error" box of a download that the destination's disk cannot take; nothing was written. A Resume
// that met it is offered again, for the same destination (once there is room).
void refuseForSpace(DownloadView &view, DownloadFlags &flags, bool resumed, const QString &destination,
                    const QString &shortfall)
{
    if (resumed) {
        flags.setSaveDirectoryResume(destination);
        flags.resumeRequested = 0;
        view.hideButton(Button::Pause);
        view.showButton(Button::Resume, Placement::Row);
    }
    view.warning(QStringLiteral("Error"), shortfall);
    TransferOutcome outcome = outcomeOf(OutcomeKind::LocalWrite, shortfall, true);
    outcome.local = LocalError::NoSpace;
    view.reportOutcome(outcome);
}

} // namespace

TransferOutcome RequestEnvironment::noDestination()
{
    return outcomeOf(OutcomeKind::Cancelled, QStringLiteral("No destination was chosen"));
}

void onDownloadButtonClick(RequestEnvironment &env, DownloadView &view, DownloadView &workerView,
                           DownloadFlags &flags, const TransferOptions &options)
{
    flags.global_abort = 0;
    // A pasted code often brings a line end or a space with it.
    QString sas_url = env.entryText().trimmed();
    QString sas_url_directory = sas_url;
    view.clearLog();
    bool isDirectory = false;
    const std::optional<QString> prefix;
    // A code from the entry that cannot work is explained before any dialog (where the front end asks
    // for it): how the service refused it.
    bool explain = env.explainsRefusedCodes();
    std::optional<ServiceRefusal> refusal;

    if (env.choice() == QLatin1String("sso") && env.hasTreeSelection()) {
        SignedLinks links;
        try {
            links = env.signedLinksForSelection();
        } catch (const std::exception &e) {
            // Nothing is started; the failure's text goes to standard error.
            std::fprintf(stderr, "%s\n", e.what());
            std::fflush(stderr);
            endRequest(view, OutcomeKind::Failed, QString::fromUtf8(e.what()), true);
            return;
        }
        sas_url = links.fileLink;
        sas_url_directory = links.folderLink;
        isDirectory = links.isFolder;
        explain = false;   // links the program made itself, not a code
    }

    std::optional<storage::BlobProperties> seen;
    if (!isDirectory && namesEmptyBlob(sas_url, env, &seen, refusal))
        isDirectory = true;

    if (isDirectory || pathNamesContainer(sas_url_directory)) {
        if (explain && !refusal)
            refusal = checkFolderLink(sas_url);
        if (explain && refusal) {
            endRefusedRequest(sas_url, noFolderText(), *refusal, view, flags);
            return;
        }
        QString destination;
        const bool resumed = flags.resumeRequested.load() == 1;
        if (resumed) {
            destination = flags.takeSaveDirectoryResume();
        } else {
            if (!storage::parseContainerLink(sas_url)) {
                view.warning(QStringLiteral("Error"), noFolderText());
                endRequest(view, OutcomeKind::NotFound, noFolderText(), true);
                return;
            }
            destination = env.pickFolder();
        }
        if (destination.isEmpty()) {
            view.reportOutcome(env.noDestination());
            return;
        }
        if (options.useAzcopy) {
            // AzCopy fills the folder as the code lists it; the built-in engine refuses such files one by one.
            const QString refused = programFolderRefusal(sas_url, destination);
            if (!refused.isEmpty()) {
                view.warning(QStringLiteral("Error"), refused);
                endRequest(view, OutcomeKind::LocalWrite, refused, true);
                return;
            }
        }
        // The same for a folder: what its files still need against the free space (a listing of it).
        if (!env.checksSpace()) {
            if (const std::optional<QString> shortfall = folderSpaceShortfall(sas_url, destination, options)) {
                refuseForSpace(view, flags, resumed, destination, *shortfall);
                return;
            }
        }
        view.appendLog(QStringLiteral("Downloading...\n"));
        view.transferStarting(destination, true);
        if (options.useAzcopy) {
            startWorker(flags, workerView, [sas_url_directory, destination, options, &workerView, &flags]() {
                return azcopyDownload(sas_url_directory, destination, true, options, workerView, flags);
            });
        } else {
            startWorker(flags, workerView, [sas_url, destination, prefix, options, &workerView, &flags]() {
                return containerDownload(sas_url, destination, prefix, options, workerView, flags);
            });
        }
        return;
    }

    if (explain && refusal) {
        endRefusedRequest(sas_url, noBlobText(), *refusal, view, flags);
        return;
    }
    QString destination;
    const bool resumed = flags.resumeRequested.load() == 1;
    if (resumed) {
        destination = flags.takeSaveDirectoryResume();
        flags.resumeRequested = 0;
    } else {
        const std::optional<storage::BlobLink> blob = storage::parseBlobLink(sas_url);
        if (!blob) {
            view.warning(QStringLiteral("Error"), noBlobText());
            endRequest(view, OutcomeKind::NotFound, noBlobText(), true);
            return;
        }
        destination = env.saveAsFile(lastNamePart(blob->blobName));
    }
    if (destination.isEmpty()) {
        view.reportOutcome(env.noDestination());
        return;
    }
    // A file that the destination's disk cannot take is refused before anything is written.
    if (!env.checksSpace()) {
        if (const std::optional<QString> shortfall = fileSpaceShortfall(seen, destination)) {
            refuseForSpace(view, flags, resumed, destination, *shortfall);
            return;
        }
    }
    view.setButtonEnabled(Button::Download, false);
    view.appendLog(QStringLiteral("Downloading...\n"));
    view.transferStarting(destination, false);
    if (options.useAzcopy) {
        // The tool checks the file's MD5 where the service holds one; the size test said whether it does.
        startWorker(flags, workerView, [sas_url, destination, options, seen, &workerView, &flags]() {
            return azcopyDownload(sas_url, destination, false, options, workerView, flags, seen);
        });
    } else {
        startWorker(flags, workerView, [sas_url, destination, options, checked = env.checkedProperties(sas_url),
                                        &workerView, &flags]() {
            return chunksDownload(sas_url, destination, options, workerView, flags, defaultFetchTuning(), checked);
        });
    }
}

void onPauseButtonClick(DownloadView &view, DownloadFlags &flags)
{
    flags.global_pause = 1;
    view.setButtonEnabled(Button::Pause, false);
}

void onAbortButtonClick(DownloadView &view, DownloadFlags &flags)
{
    flags.global_abort = 1;
    onPauseButtonClick(view, flags);
    view.hideButton(Button::Pause);
    view.hideButton(Button::Resume);
    view.hideButton(Button::Abort);
    // A chunked transfer stopped for a pause has no worker left to honour the abort: finish it here.
    abortPausedChunkedTransfer(view, flags);
}

void onResumeButtonClick(RequestEnvironment &env, DownloadView &view, DownloadView &workerView,
                         DownloadFlags &flags, const TransferOptions &options)
{
    view.hideButton(Button::Resume);
    view.showButton(Button::Pause, Placement::Row);
    flags.resumeRequested = 1;
    onDownloadButtonClick(env, view, workerView, flags, options);
}

} // namespace download
