#pragma once

#include <functional>
#include <optional>
#include <QString>

#include "download/downloadflags.h"
#include "download/downloadview.h"
#include "download/transfer.h"
#include "storage/blobclient.h"

namespace download {

// Signed links for the selected storage-tree row.
struct SignedLinks {
    QString fileLink;     // base URL, "?", SAS
    QString folderLink;   // base URL, "/?", SAS
    bool isFolder = false;
};

// What the download request reads from the screen and asks of the user. The real screen answers with
// its widgets and dialogs; tests answer directly.
class RequestEnvironment {
public:
    virtual ~RequestEnvironment() = default;
    virtual QString entryText() = 0;
    virtual QString choice() = 0;                 // "", "code" or "sso"
    virtual bool hasTreeSelection() = 0;
    // Signed links for the selected row; throws std::exception when they cannot be made.
    virtual SignedLinks signedLinksForSelection() = 0;
    virtual QString pickFolder() = 0;                                // "" when cancelled
    virtual QString saveAsFile(const QString &initialFileName) = 0;  // "" when cancelled
    virtual void diagnostic(const QString &line) = 0;                // one line on standard output
    // The blob's properties when this link was checked moments ago (the command line asks for them
    // before it starts), so that the transfer does not ask for them again at its start.
    virtual std::optional<storage::BlobProperties> checkedProperties(const QString &link)
    {
        Q_UNUSED(link);
        return std::nullopt;
    }
    // Whether a code from the entry that the service refuses ends the request before any dialog, with
    // the reason in the "Error" box (the window). The command line checks its codes before it asks.
    virtual bool explainsRefusedCodes() { return false; }
    // Whether the front end has checked that the destination's disk can take the download (the command
    // line does, with the plan it makes anyway); otherwise the request checks it before it starts.
    virtual bool checksSpace() { return false; }
    // How a request ends whose folder picker or save-as dialog answered "": cancelled, unless the
    // environment knows better why it gave no destination.
    virtual TransferOutcome noDestination();
};

// The download request ("Download Now", and Resume through onResumeButtonClick). Runs on the UI thread
// with `view` acting directly on the widgets; starts at most one worker thread, which reports through
// `workerView` (the same screen, reached by blocking queued calls) and is not waited for. `options`
// choose the engine and how it transfers; they go to the engine unchanged. Exactly one outcome is
// reported: by the worker through `workerView` when one started (unless the program is closing), else
// by the request itself through `view`.
void onDownloadButtonClick(RequestEnvironment &env, DownloadView &view, DownloadView &workerView,
                           DownloadFlags &flags, const TransferOptions &options);

// Button handlers (UI thread).
void onPauseButtonClick(DownloadView &view, DownloadFlags &flags);
void onAbortButtonClick(DownloadView &view, DownloadFlags &flags);
void onResumeButtonClick(RequestEnvironment &env, DownloadView &view, DownloadView &workerView,
                         DownloadFlags &flags, const TransferOptions &options);

} // namespace download
