#pragma once

#include <functional>
#include <memory>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include "download/builtin/fetchbudget.h"
#include "download/failure.h"
#include "download/partial/partialrecord.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace download {

// The longest range the service sends an MD5 with (x-ms-range-get-content-md5): no piece is longer.
constexpr qint64 kLargestCheckedRange = 4 * 1024 * 1024;

// One fetch of the bytes [from, to) of a blob into an open partial file (opened for reading and
// writing), whose first `from` bytes are already complete.
//
// Every piece is at most kLargestCheckedRange long, and its request asks the service for the MD5 of
// its range: its bytes count as received (and the prefix may grow over them) only once all of them are
// in and their MD5 matches. A piece whose bytes do not match is fetched again, twice at most; then the
// fetch ends at it (the pieces before it still completed), with a failure naming the range.
//
// Pieces are asked for over several connections at once (as many as the link pays for, LinkPacer; a
// request about to end has the next piece asked for on another connection already), each carrying
// If-Match with the blob's ETag, and every answer must carry that ETag too (requests for the first
// pieces asked for ahead on the lanes, before the ETag was known, are taken over when they fit: see
// FetchLanes::takeAsked). Each piece's bytes are written at their own place in the file as they
// arrive, so no piece waits for another. The prefix (the bytes from the file's start that are all
// written) is reported as it grows and flushed to disk on a thread of its own (BackgroundSync), so
// that no read waits for the disk; once a flush has covered it, it is reported as durable. Past it the
// file may hold pieces out of order; each that is complete and checked is reported durable as well once
// a flush has covered it. When the fetch ends short of `to` (stopped or failed), what is complete is
// flushed and reported, and the file is cut back to the end of the last complete piece. Pieces a
// stopped run kept (Target::kept) are not fetched again. A stop lets the requests in flight bring their
// pieces first, for a second at most (unless it must be at once).
//
// A failed or stalled request is asked for again (from its piece's first byte) after the back-off of
// storage::RetryPolicy::standard() (a busy service: for as long as that policy waits for one), while
// the others go on. A request far slower than a fresh one would be is replaced by one on another
// connection (the piece from its first byte: its MD5 is that of the whole range). When a piece's
// attempts are spent, the pieces before it are still completed and the fetch then ends with the
// failure's text.
class PieceFetch {
public:
    struct Target {
        QUrl url;            // the blob's link with its SAS
        QByteArray etag;     // sent as If-Match, and required of every answer, when not empty
        qint64 from = 0;     // the partial file's complete prefix: the first byte to fetch
        qint64 to = 0;       // one past the last byte (the blob's size)
        CheckedPieces kept;  // complete pieces past `from`, checked and on disk already, in order
    };
    enum class End {
        Done,      // every byte up to `to` is written and flushed
        Stopped,   // stop() asked for it: requests in flight were cancelled
        Failed,    // see error
    };
    struct Result {
        End end = End::Failed;
        QString error;
        qint64 prefix = 0;   // the durable prefix at the end (the partial file's length)
        int rangesChecked = 0;        // ranges fetched whose bytes matched the MD5 sent with them, and
                                      // those of the pieces kept
        bool rangeMismatch = false;   // Failed: a range's bytes did not match its MD5, every time
        bool uncheckedRange = false;  // a range of the whole blob came only with the MD5 stored with the
                                      // blob, which its bytes did not match (left to the whole-file check)
        bool serviceBusy = false;   // Failed: the service stayed busy until the retries were given up
        FailureCause cause;  // Failed: what failed, the service or the disk
    };
    struct Events {
        // The file's first `prefix` bytes are written (complete, perhaps not yet on disk: they can be
        // read back, and are made durable on a thread of their own meanwhile).
        std::function<void(qint64 prefix)> written;
        // The file's first `prefix` bytes are complete and flushed to disk; `ranges` of this fetch's
        // checked ranges (those of the pieces kept included) lie within them; so are the pieces
        // `beyond` past them (adjacent ones joined). False (the reason in *error) ends the fetch as
        // failed.
        std::function<bool(qint64 prefix, int ranges, const CheckedPieces &beyond, QString *error)> durable;
        // Bytes of the blob received and checked so far by all the pieces together, `from` included.
        std::function<void(qint64 received)> received;
        // For a progress display: the bytes received and checked, and those of the pieces still coming in,
        // a few times a second and whenever a piece completes. It moves with the link, not a whole piece
        // at a time, and never goes back (a piece asked for again is not counted twice).
        std::function<void(qint64 arriving)> arriving;
        // The last piece has been asked for (at most once).
        std::function<void()> lastAsked;
        // Asked after each growth of the prefix and every tuning.stopCheckMs; true ends the fetch once
        // the requests in flight have brought their pieces (a second at most; none goes out
        // meanwhile), or at once when stopNow() says so too.
        std::function<bool()> stop;
        std::function<bool()> stopNow;
    };

    PieceFetch(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget,
               const FetchTuning &tuning);
    ~PieceFetch();

    // Runs the fetch on the calling thread (which processes events, no user input, meanwhile).
    Result run(const Events &events);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

// What checking every range costs is measured by the engine's benchmark, which turns it off in a
// process of its own (the program never does): ranges are then asked for without their MD5 and count
// once all their bytes are in, and pieces may be as long as FetchTuning::pieceSize.
void setRangeChecksForBenchmark(bool on);
bool rangeChecks();

// Asks `access` for the bytes [from, end) of the blob at `url` as every piece's request does: with
// If-Match `etag` when it is not empty, with the range's MD5 asked for (so [from, end) is at most
// kLargestCheckedRange long), without Qt's transfer timeout (the fetch's own stall rule judges a
// request), and with a bounded read-ahead.
QNetworkReply *requestRange(QNetworkAccessManager &access, const QUrl &url, qint64 from, qint64 end,
                            const QByteArray &etag);

} // namespace download
