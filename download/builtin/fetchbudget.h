#pragma once

#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <QtGlobal>
#include <QUrl>

#include "download/builtin/askedahead.h"
#include "download/builtin/ratepacer.h"

class QNetworkAccessManager;

namespace download {

// How one blob is fetched: pieces of it asked for over several kept-alive connections at once, each
// written at its own place in the partial file as its bytes arrive.
struct FetchTuning {
    int connections = 64;              // requests in flight at most (of one file, or of a whole folder)
    int startConnections = 24;         // requests in flight when a file starts; more follow while the
                                       // rate grows (equal to `connections`: a fixed count)
    qint64 pieceSize = 8 << 20;        // bytes asked for by one request at most
    qint64 smallestPiece = 256 << 10;  // ... and at least (but never more than pieceSize)
    qint64 aheadBytes = 1024LL << 20;  // bytes past the partial files' complete prefixes that pieces may
                                       // reach (all the files of a transfer together): what a crash
                                       // may cost to fetch again at most, whatever the file's size
    int stopCheckMs = 100;             // how often the pause and abort flags are looked at while fetching
    int slowAfterMs = 1000;            // a request is judged too slow (its piece asked for again on another
                                       // connection) only once it has had this long, and a few round trips
    int listPageSize = 0;              // names per List Blobs page asked for by a folder download (0: the
                                       // service's own, 5,000); the first files start after the first page
};
// The defaults; why they are what they are: README.md in this folder.
FetchTuning defaultFetchTuning();

// What everything one transfer fetches at once shares (the pieces of one file, or the files of a
// folder and their pieces): its connections, and how far its pieces may reach past the complete
// prefixes of the partial files. While anyone who holds no connection waits, nobody who holds some gets more, so no file waits
// long behind the pieces of a big one.
class FetchBudget {
public:
    FetchBudget(int connections, qint64 aheadBytes) : m_connections(connections), m_bytes(aheadBytes) {}
    // One connection for a holder of `held` connections (none once it holds its share, holdEachTo). A
    // holder of none that finds none counts as waiting (`waiting` set) until it takes one or calls
    // stopWaiting().
    bool tryTake(int held, bool &waiting);
    void giveConnection();
    void stopWaiting(bool &waiting);
    // Up to `wanted` bytes past a prefix (all of them when `force`); returns how many were granted.
    qint64 takeBytes(qint64 wanted, bool force = false);
    void giveBytes(qint64 bytes);
    // No holder takes more than `connections` from now on (at least one); those it holds already stay.
    void holdEachTo(int connections);
    // The transfer's rate limit in bytes per second (0: none), which all its connections share. Set
    // before the first fetch starts.
    void limitRate(qint64 bytesPerSecond)
    {
        m_rate = bytesPerSecond > 0 ? std::make_unique<RatePacer>(bytesPerSecond) : nullptr;
    }
    RatePacer *rate() const { return m_rate.get(); }

private:
    std::mutex m_mutex;
    int m_connections;
    qint64 m_bytes;
    int m_waiting = 0;   // holders of none that asked and found nothing
    int m_share = std::numeric_limits<int>::max();   // connections one holder may take
    std::unique_ptr<RatePacer> m_rate;
};

// The soft limit on the program's open files (RLIMIT_NOFILE); -1 where there is none to read.
qint64 openFileLimit();
// Open files the program keeps beside those of its transfer's connections and partial files: the standard
// streams, the log, the claim on a destination, the event loops of its own threads, Qt's own.
constexpr int kOwnOpenFiles = 48;
// Open files one network access may hold: its thread's event loop and up to six connections (Qt opens
// no more to one host per access), and one more.
constexpr int kOpenFilesPerAccess = 8;

// Where a URL's connections go: its scheme, host and port (the scheme's default when it names none).
QUrl originOf(const QUrl &url);

// The connections of one thread, kept alive from one fetch to the next. A lane carries one request at a
// time; a network access (and so one network thread of Qt's) carries `requestsPerAccess` lanes, each on
// a connection of its own (Qt opens up to six to a host per access). Under a low open-file limit the
// accesses are fewer (accessesAllowed) and lanes past them share them: Qt queues what one access cannot
// carry at once, where a thread or a connection more would end the program.
class FetchLanes {
public:
    FetchLanes();
    explicit FetchLanes(int requestsPerAccess);
    ~FetchLanes();
    FetchLanes(const FetchLanes &) = delete;
    FetchLanes &operator=(const FetchLanes &) = delete;
    FetchLanes(FetchLanes &&) noexcept;
    FetchLanes &operator=(FetchLanes &&) noexcept;
    QNetworkAccessManager &lane(int i);   // made on first use
    // A lane of its own for the calls besides the pieces (the closing properties call).
    QNetworkAccessManager &spare() { return lane(-1); }
    int count() const { return int(m_lanes.size()); }   // the accesses made so far, the spare one included
    QNetworkAccessManager &made(int k) { return *m_lanes[size_t(k)]; }
    // Lets go of every access past the first `accesses` of the lanes (their connections close and their
    // threads end); the spare lane's stays. Only between fetches.
    void keepOnly(int accesses);
    // Opens lane i's (or, for -1, the spare lane's) connection to the url's host ahead of its first
    // request, once, so that the request waits one round trip for its answer instead of two, or three
    // over TLS.
    void warm(int i, const QUrl &url);
    // Requests already on their way on these lanes (asked for ahead of the transfer): the first fetch
    // takes them, and cancels those it cannot use.
    void addAsked(const AskedAhead &asked) { m_asked.push_back(asked); }
    std::vector<AskedAhead> takeAsked() { return std::exchange(m_asked, {}); }

private:
    size_t accessOf(int lane) const
    {
        return lane < 0 ? 0 : 1 + size_t(lane / m_requestsPerAccess) % size_t(m_accessesAllowed);
    }

    int m_accessesAllowed;   // network accesses at most, the spare lane's besides
    int m_requestsPerAccess = 1;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_lanes;   // the spare lane's access first
    std::vector<QUrl> m_warmed;   // where each lane was opened to (the spare one first)
    std::vector<AskedAhead> m_asked;
};

// What the fetches made one after the other on one thread share: the tuning, the transfer's budget of
// connections and the thread's kept-alive connections.
struct FetchContext {
    FetchContext(const FetchTuning &t, std::shared_ptr<FetchBudget> b, FetchLanes openedAhead = {})
        : tuning(t), budget(b ? std::move(b) : std::make_shared<FetchBudget>(t.connections, t.aheadBytes)),
          lanes(std::move(openedAhead))
    {
    }
    FetchTuning tuning;
    std::shared_ptr<FetchBudget> budget;
    FetchLanes lanes;
};

} // namespace download
