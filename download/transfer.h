#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace download {

// What a front end asks of a transfer, and what a transfer tells it back. Every engine (AzCopy, the
// built-in file download, the built-in folder download) takes one TransferOptions, publishes
// TransferProgress now and then, and ends with exactly one TransferOutcome. Front ends decide from
// these values alone; they never read a text back.

// What the user chose. The window passes the program's built-in choices; the command line its options.
struct TransferOptions {
    bool useAzcopy = true;      // AzCopy as a child process; false: the built-in engine
    bool force = false;         // fetch a file again that is already complete at the destination
    qint64 limitRate = 0;       // bytes per second for the whole transfer; 0: no limit
    QStringList include;        // a folder: only paths relative to its folder that match one of these
    QStringList exclude;        // ... and none of these (an exclude wins)
};

// How far a transfer has come. `bytesTotal` and `filesTotal` grow while a folder is still being listed.
struct TransferProgress {
    enum class Verification {
        Pending,      // bytes still coming
        Verifying,    // every byte is in; the digest is being checked
        Verified,     // the digest matched the one the service holds
        Unverified,   // the service holds no digest to compare with
        Mismatch,     // the digest differs from the service's
    };
    qint64 bytesDone = 0;       // received (a resumed file's kept bytes included)
    qint64 bytesTotal = -1;     // -1: not known yet
    qint64 filesDone = 0;       // a folder: files finished (done, failed or refused)
    qint64 filesTotal = 0;      // a folder: files listed so far; a file: 1
    bool folder = false;
    bool listingDone = true;    // a folder: its listing has ended, so the totals are final
    Verification verification = Verification::Pending;
};

// How a transfer ended.
enum class OutcomeKind {
    Verified,          // complete, and its MD5 matched the service's (every file of a folder)
    Unverified,        // complete; the service holds no MD5 for it (or for some files of a folder)
    Empty,             // nothing to fetch: the blob has no bytes, or the folder holds no file
    Md5Mismatch,       // complete, but its MD5 differs from the one the service holds
    Paused,            // stopped for a pause; the same destination continues it
    Aborted,           // stopped for an abort; the partial files stay
    Left,              // stopped because the program is closing or a newer transfer took over
    Refused,           // the service refused the link (401 or 403): not valid, expired, or no read
    NotFound,          // not a download code, or nothing at this address (404)
    LocalWrite,        // the destination could not be created or written
    DestinationBusy,   // another download is writing into this destination
    ServiceBusy,       // the service kept answering busy (503, 500, 429) until we gave up
    Network,           // the service could not be reached, or the connection failed
    Failed,            // anything else (the tool could not run, ...)
    Cancelled,         // no destination was chosen (a dialog cancelled): nothing was started
};

// The class of a local write failure, taken from the failing call itself.
enum class LocalError {
    None,
    NoSpace,        // the disk is full (or the quota reached)
    NoPermission,   // not allowed to create or write there
    ReadOnly,       // the file system is read-only
    Other,
};

struct TransferOutcome {
    OutcomeKind kind = OutcomeKind::Failed;
    int httpStatus = 0;          // the service's status where it answered, else 0
    QString errorCode;           // the service's x-ms-error-code where it sent one
    LocalError local = LocalError::None;
    QString detail;              // what happened, for a person; never holds a signature or token
    bool detailShown = false;    // the detail was already shown (a warning box, the log): no need to repeat it
    QString savedLog;            // AzCopy stopped: where the log so far was saved; empty when none was
    // A folder: its files by how they ended.
    bool folder = false;
    qint64 filesDone = 0;        // complete (verified or not)
    qint64 filesUnverified = 0;  // complete without an MD5 on the service
    qint64 filesFailed = 0;      // failed (of which some may be mismatches)
    qint64 filesMismatched = 0;  // complete or kept as partial, with an MD5 that did not match
    // The built-in engine checks every range it fetches against the MD5 the service sends with it:
    // how many ranges the completed file(s) were made of, each of them matched (0: none was checked,
    // as with AzCopy). With kind Unverified this is what verified the bytes; with Md5Mismatch it
    // means the bytes are the service's and the stored MD5 disagrees with them.
    qint64 rangesChecked = 0;
    bool rangeMismatch = false;  // Failed: a range's bytes kept differing from its MD5 (changed on the way)

    bool complete() const
    {
        return kind == OutcomeKind::Verified || kind == OutcomeKind::Unverified || kind == OutcomeKind::Empty;
    }
};

} // namespace download
