#include "download/engines.h"

#include "download/builtin/blobtofile.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/lanesahead.h"
#include "storage/links.h"

namespace download {

void chunksDownload(const QString &sas_url, const QString &saveDirectory, const TransferOptions &options,
                    DownloadView &view, DownloadFlags &flags, const FetchTuning &tuning, const std::optional<storage::BlobProperties> &checked)
{
    ChunkedControls controls(view, flags);
    controls.begin();

    const std::optional<storage::BlobLink> link = storage::parseBlobLink(sas_url);
    if (!link) {
        view.warning(QStringLiteral("Error"),
                     QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired"));
        controls.restore();
        return;
    }
    FetchContext fetch(tuning, nullptr, takeLanesOpenedAhead(link->url));
    fetch.budget->limitRate(options.limitRate);

    BlobToFile::Hooks hooks;
    hooks.checked = checked;
    hooks.fetchStarting = [&] { controls.showRunning(); };
    hooks.warn = [&](const QString &title, const QString &message, const QString &detail) {
        view.warningWithDetail(title, message, detail);
    };
    const BlobToFile result = BlobToFile::run(*link, saveDirectory, view, controls, fetch, hooks);

    switch (result.outcome) {
    case BlobToFile::Outcome::Completed:
        controls.restore();
        break;
    case BlobToFile::Outcome::EmptyBlob:
        // Nothing to fetch; Pause and Abort were never shown, so only Download Now comes back.
        controls.change([&] { view.setButtonEnabled(Button::Download, true); });
        break;
    case BlobToFile::Outcome::Paused:
        controls.stopForPause(saveDirectory);
        break;
    case BlobToFile::Outcome::Left:
        if (!ChunkedControls::leaving())
            view.appendLog(continuesLaterText());
        break;
    case BlobToFile::Outcome::Failed:
        view.warning(result.title, result.message);
        if (result.partialKept)
            view.appendLog(continuesLaterText());
        controls.restore();
        break;
    }
}

} // namespace download
