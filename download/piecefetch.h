#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <QByteArray>
#include <QString>
#include <QUrl>

class QFile;
class QNetworkAccessManager;

namespace download {

// How one blob is fetched: several pieces of it in flight at once, each over a kept-alive connection of
// its own, while the partial file is still written strictly in order.
struct FetchTuning {
    int connections = 10;            // requests in flight at most (of one file, or of a whole folder)
    qint64 pieceSize = 8 << 20;      // bytes asked for by one request
    qint64 aheadBytes = 40 << 20;    // bytes past the written prefix taken into memory at most (by all
                                     // the files of a transfer together); beyond it a piece's connection
                                     // waits (TCP flow control) until the prefix has caught up
    int stopCheckMs = 100;           // how often the pause and abort flags are looked at while fetching
    int listPageSize = 0;            // names per List Blobs page asked for by a folder download (0: the
                                     // service's own, 5,000); the first files start after the first page
};
// The defaults, and why they are what they are: see piecefetch.cpp.
FetchTuning defaultFetchTuning();

// What everything one transfer fetches at once shares (the pieces of one file, or the files of a
// folder and their pieces): its connections, and the memory for bytes that arrived ahead of a written
// prefix. While anyone who holds no connection waits, nobody who holds some gets more, so no file waits
// long behind the pieces of a big one.
class FetchBudget {
public:
    FetchBudget(int connections, qint64 aheadBytes) : m_connections(connections), m_bytes(aheadBytes) {}
    // One connection for a holder of `held` connections. A holder of none that finds none counts as
    // waiting (`waiting` set) until it takes one or calls stopWaiting().
    bool tryTake(int held, bool &waiting);
    void giveConnection();
    void stopWaiting(bool &waiting);
    // Up to `wanted` bytes of memory (all of them when `force`); returns how many were granted.
    qint64 takeBytes(qint64 wanted, bool force = false);
    void giveBytes(qint64 bytes);

private:
    std::mutex m_mutex;
    int m_connections;
    qint64 m_bytes;
    int m_waiting = 0;   // holders of none that asked and found nothing
};

// The connections of one thread, kept alive from one fetch to the next.
class FetchLanes {
public:
    FetchLanes();
    ~FetchLanes();
    FetchLanes(const FetchLanes &) = delete;
    FetchLanes &operator=(const FetchLanes &) = delete;
    QNetworkAccessManager &lane(int i);   // made on first use

private:
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_lanes;
};

// What the fetches made one after the other on one thread share: the tuning, the transfer's budget of
// connections and the thread's kept-alive connections.
struct FetchContext {
    FetchContext(const FetchTuning &t, std::shared_ptr<FetchBudget> b)
        : tuning(t), budget(b ? std::move(b) : std::make_shared<FetchBudget>(t.connections, t.aheadBytes))
    {
    }
    FetchTuning tuning;
    std::shared_ptr<FetchBudget> budget;
    FetchLanes lanes;
};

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
