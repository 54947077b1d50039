#include "download/engines.h"

#include "download/builtin/blobtofile.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/lanesahead.h"
#include "download/failure.h"
#include "storage/links.h"
#include "storage/storageerror.h"

namespace download {

namespace {

// A completed file: verified, without an MD5 to verify it by, or not matching its MD5 (`md5Detail`:
// what the mismatch means, where the engine could tell).
TransferOutcome completedOutcome(const BlobToFile &result, const QString &md5Detail)
{
    TransferOutcome o = result.md5Mismatch ? outcomeOf(OutcomeKind::Md5Mismatch, md5Detail)
                                           : outcomeOf(result.md5Verified ? OutcomeKind::Verified : OutcomeKind::Unverified);
    o.rangesChecked = result.rangesChecked;
    return o;
}

} // namespace

TransferOutcome chunksDownload(const QString &sas_url, const QString &saveDirectory, const TransferOptions &options,
                               DownloadView &view, DownloadFlags &flags, const FetchTuning &tuning,
                               const std::optional<storage::BlobProperties> &checked)
{
    ChunkedControls controls(view, flags);
    controls.begin();

    const std::optional<storage::BlobLink> link = storage::parseBlobLink(sas_url);
    if (!link) {
        const QString text = QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired");
        view.warning(QStringLiteral("Error"), text);
        controls.restore();
        return outcomeOf(OutcomeKind::NotFound, text, true);
    }
    FetchContext fetch(tuning, nullptr, takeLanesOpenedAhead(link->url));
    fetch.budget->limitRate(options.limitRate);

    BlobToFile::Hooks hooks;
    hooks.checked = checked;
    hooks.fetchStarting = [&] { controls.showRunning(); };
    QString md5Detail;
    hooks.warn = [&](const QString &title, const QString &message, const QString &detail) {
        md5Detail = detail;
        view.warningWithDetail(title, message, detail);
    };
    const BlobToFile result = BlobToFile::run(*link, saveDirectory, view, controls, fetch, hooks);

    switch (result.outcome) {
    case BlobToFile::Outcome::Completed:
        controls.restore();
        return completedOutcome(result, md5Detail);
    case BlobToFile::Outcome::EmptyBlob:
        // Nothing to fetch; Pause and Abort were never shown, so only Download Now comes back.
        controls.change([&] { view.setButtonEnabled(Button::Download, true); });
        return outcomeOf(OutcomeKind::Empty);
    case BlobToFile::Outcome::Paused:
        return outcomeOf(controls.stopForPause(saveDirectory) ? OutcomeKind::Aborted : OutcomeKind::Paused);
    case BlobToFile::Outcome::Left:
        if (!ChunkedControls::leaving())
            view.appendLog(continuesLaterText());
        return outcomeOf(OutcomeKind::Left);
    case BlobToFile::Outcome::Failed:
        break;
    }
    view.warning(result.title, result.message);
    if (result.partialKept)
        view.appendLog(continuesLaterText());
    controls.restore();
    QString detail = result.title + QStringLiteral(": ") + result.message;
    if (!result.detail.isEmpty())
        detail += QStringLiteral(" (") + result.detail + QStringLiteral(")");
    // What the box said is shown; the cause of a refused first request is not, so it is said once more.
    return failedOutcome(result.cause, storage::redactSecrets(detail), result.detail.isEmpty());
}

} // namespace download
