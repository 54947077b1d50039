#pragma once

#include <functional>
#include <optional>
#include <QString>

#include "download/builtin/chunkedcontrols.h"
#include "download/downloadview.h"
#include "download/failure.h"
#include "download/builtin/piecefetch.h"
#include "storage/blobclient.h"
#include "storage/links.h"

namespace download {

// One blob fetched into one file: the steps shared by a single-file download and each file of a folder
// download (README.md in this folder tells the whole road). The bytes go to destination + ".tmp" (the
// partial file), continued from its complete prefix (as its record says; without a record, from its
// first byte), fetched in pieces several at a time, each written at its place and checked against the
// MD5 the service sends with its range; the finished file is verified against the blob's Content-MD5
// and then takes the destination's name. Progress and outcome texts go to the log view; the caller
// shows the buttons, honours the stop and reports failures. A pause or abort asked for while the pieces
// come in stops the fetch within a tenth of a second or so.
struct BlobToFile {
    enum class Outcome {
        Completed,    // the destination holds the blob ("\nDownload Complete!\n" appended)
        EmptyBlob,    // the blob has no bytes: nothing was written or shown
        Paused,       // stopped because the pause flag was set
        Left,         // stopped because the program is closing or a newer transfer began
        Failed,       // see title and message
    };
    Outcome outcome = Outcome::Failed;
    QString title;          // a failure: the warning box's title
    QString message;        // a failure: what went wrong
    FailureCause cause;              // a failure: what failed, the service or the disk
    bool propertiesFailed = false;   // the failure was the first Get Blob Properties
    QString detail;                  // its cause, for the log of a folder download
    bool partialKept = false;        // a failure after which a later run continues from the partial file
    bool serviceBusy = false;        // a failure: the service stayed busy (503, 500, 429, resets) until we gave up
    bool md5Mismatch = false;        // completed, but the digest did not match the blob's Content-MD5
    bool md5Verified = false;        // completed, and the digest matched the blob's Content-MD5
    qint64 resumedFrom = 0;          // the length of the partial file that the run continued
    // Completed: the ranges the file was fetched in (this run's and those of the prefix it continued),
    // each checked against the MD5 the service sent with it; 0 when a range came with no MD5 of its own
    // (see PieceFetch::Result::uncheckedRange), which left the file to the whole-file check alone.
    int rangesChecked = 0;
    bool rangeMismatch = false;      // failed at a range whose bytes kept differing from its MD5

    // What differs between a lone file and one file of a folder.
    struct Hooks {
        std::function<void()> fetchStarting;   // before the first range request
        // "md5 Warning!", with a detail that says what the mismatch means
        std::function<void(const QString &title, const QString &message, const QString &detail)> warn;
        QString partialPath;   // where the partial file lies; empty: destination + ".tmp"
        // The blob's properties when the caller has them already (from a listing): no Get Blob
        // Properties is made then, neither at the start nor for the verification.
        std::optional<storage::BlobProperties> known;
        // The blob's properties as the caller got them moments ago: none are asked for at the start,
        // and the verification asks again as usual.
        std::optional<storage::BlobProperties> checked;
        // A file whose digest does not match stays its partial file (marked so that the next run fetches
        // it again) instead of taking the destination's name; the outcome is then Failed, with
        // md5Mismatch set and the two digests in message.
        bool keepMismatchPartial = false;
    };

    static BlobToFile run(const storage::BlobLink &link, const QString &destination, DownloadView &view,
                          ChunkedControls &controls, FetchContext &fetch, const Hooks &hooks);
};

// The line that follows "md5 hash not present on server side" for a file of `ranges` checked ranges.
QString rangesCheckedText(int ranges);
// What a whole-file mismatch means when every range matched the MD5 sent with it.
QString staleMd5Text();

// The line appended after a download stopped by a failure that left its partial file behind.
QString continuesLaterText();

} // namespace download
