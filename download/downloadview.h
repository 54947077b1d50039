#pragma once

#include <QString>

#include "download/transfer.h"

namespace download {

enum class Button { Download, Pause, Resume, Abort };

// How a shown button is placed in the row after "Download Now".
enum class Placement {
    Row,        // left side, anchored west, 10 pixels on every side (the usual rule)
    Default,    // the layout's default: top side, centred, no space around it
};

// What a download worker may change on the screen. The real screen performs every call on the UI
// thread and returns only when it is done, so changes take effect whole and in the order issued.
// Tests replace it with a recorder.
class DownloadView {
public:
    virtual ~DownloadView() = default;

    virtual void clearLog() = 0;
    virtual void appendLog(const QString &text) = 0;
    virtual void scrollLogToEnd() = 0;
    virtual QString logText() = 0;
    // Shows text in place of the previous progress text that follows the last appendLog(); the first
    // call after an append adds it at the end.
    virtual void showProgress(const QString &text) = 0;
    // Byte progress of one blob: `done` bytes of its `total` have been received (those of the partial
    // file it continued included). Called once when the blob's fetch starts (with the resume offset)
    // and whenever bytes arrive.
    virtual void reportBytes(qint64 done, qint64 total)
    {
        Q_UNUSED(done);
        Q_UNUSED(total);
    }

    // Bytes the transfer tool has received so far (its answers' bytes, those of pieces still coming in
    // included), where the system tells; called now and then while the tool runs.
    virtual void reportToolReceived(qint64 bytes) { Q_UNUSED(bytes); }

    // Progress of a whole folder: files finished (done, failed or refused) of those listed so far, and
    // bytes. Called now and then while a folder download runs, and once at its end.
    struct FolderProgress {
        qint64 filesFinished = 0;
        qint64 filesListed = 0;
        qint64 bytesDone = 0;
        qint64 bytesListed = 0;
        bool listingDone = false;
    };
    virtual void reportFolder(const FolderProgress &progress) { Q_UNUSED(progress); }

    // The transfer's progress, at most a few times a second while it runs and once when it ends.
    virtual void reportProgress(const TransferProgress &progress) { Q_UNUSED(progress); }
    // How the transfer (or a request that started none) ended; called once, after its last other call.
    virtual void reportOutcome(const TransferOutcome &outcome) { Q_UNUSED(outcome); }
    // Called by the download request on the UI thread right before it starts a transfer's worker: where
    // the transfer writes (a file, or for a folder the folder).
    virtual void transferStarting(const QString &destination, bool folder)
    {
        Q_UNUSED(destination);
        Q_UNUSED(folder);
    }

    // Showing a shown button leaves it where it stands; a button shown again after being hidden goes to
    // the end of the row. Hiding does not change its enabled state.
    virtual void showButton(Button button, Placement placement = Placement::Row) = 0;
    virtual void hideButton(Button button) = 0;
    virtual void setButtonEnabled(Button button, bool enabled) = 0;

    // A modal warning box with one button; returns when the user has closed it.
    virtual void warning(const QString &title, const QString &message) = 0;
    // The same box with a second text under the message that says more (why, and what to do).
    virtual void warningWithDetail(const QString &title, const QString &message, const QString &detail)
    {
        Q_UNUSED(detail);
        warning(title, message);
    }
};

// The controls of a transfer that starts: "Download Now" disabled, Resume hidden, Pause (usable again) and
// Abort shown.
inline void showStartedTransfer(DownloadView &view)
{
    view.setButtonEnabled(Button::Download, false);
    view.hideButton(Button::Resume);
    view.setButtonEnabled(Button::Pause, true);
    view.showButton(Button::Pause);
    view.showButton(Button::Abort);
}

} // namespace download
