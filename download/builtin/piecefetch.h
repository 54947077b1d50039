#pragma once

#include <functional>
#include <memory>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include "download/builtin/fetchbudget.h"

class QFile;

namespace download {

// One fetch of the bytes [from, to) of a blob, appended in order to an open partial file.
//
// Pieces of tuning.pieceSize are asked for with up to tuning.connections requests at once, each
// carrying If-Match with the blob's ETag. The piece at the written prefix goes to the file as its bytes
// arrive; later pieces wait in memory for their turn (at most the budget's aheadBytes; beyond that their
// connections are held back), so at every instant the file is an exact prefix of the blob. A failed or
// stalled piece is asked for again alone (from its first byte not yet received) while the others go on,
// as storage::RetryPolicy::standard() says; when its attempts are spent, the pieces before it are still
// written and the fetch then ends with the failure's text.
class PieceFetch {
public:
    struct Target {
        QUrl url;            // the blob's link with its SAS
        QByteArray etag;     // sent as If-Match when not empty
        qint64 from = 0;     // the partial file's length: the first byte to fetch
        qint64 to = 0;       // one past the last byte (the blob's size)
    };
    enum class End {
        Done,      // every byte up to `to` is written and flushed
        Stopped,   // stop() asked for it: requests in flight were cancelled, what they held dropped
        Failed,    // see error
    };
    struct Result {
        End end = End::Failed;
        QString error;
    };

    PieceFetch(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget,
               const FetchTuning &tuning);
    ~PieceFetch();

    // Runs the fetch on the calling thread (which processes events, no user input, meanwhile).
    // written(prefix) is called after each append, once the file holds `prefix` bytes and they are
    // flushed. stop() is asked after each append and every tuning.stopCheckMs; true ends the fetch.
    Result run(const std::function<void(qint64 prefix)> &written, const std::function<bool()> &stop);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace download
