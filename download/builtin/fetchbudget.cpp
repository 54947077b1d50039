#include "download/builtin/fetchbudget.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include "storage/httpexchange.h"

namespace download {

FetchTuning defaultFetchTuning()
{
    // Measured with bench/download/builtin and bench/common's link proxy in front of the Blob emulator,
    // 256 MiB, on a shared two-core machine (figures vary by a fifth from run to run):
    // - connections: a cap, not a count. A fetch starts with startConnections and doubles them while
    //   each request still streams near the best rate seen (LinkPacer): on 40 ms / 100 Mbit/s per
    //   connection / 800 Mbit/s it settles at 16 to 32 (4.2 to 5.2 s), on 250 ms / 20 Mbit/s / 800
    //   Mbit/s it reaches 64 (9.4 to 10.4 s, where 10 fixed connections took 14.2 s). Starting with 16
    //   saves doublings: 250 ms / 20 Mbit/s went from 8.0 to 6.9 s (AzCopy: 10.7 s) and 40 ms / 1 Mbit/s
    //   / 10 Mbit/s (12 MiB) from 14.0 to 10.8 s, against a ceiling of 10.3 s; 40 ms and loopback
    //   stayed within the runs' spread. The lanes a doubling takes are opened ahead (and, on the command
    //   line, the first ones while the code is checked), so added requests wait one round trip, not
    //   two: same link, old build against new in turns, 5.7 to 5.9 s against 4.8 to 5.1 s; 600 ms /
    //   5 Mbit/s / 50 Mbit/s (60 MiB) 12.9 to 13.2 s against 12.1 to 12.2 s.
    //   Later, with the stand-in Blob service and the proxy's link passing blocks in the order their
    //   connections let them go, starting with 24 instead of 16 (same build otherwise, in turns):
    //   250 ms / 20 Mbit/s 3.80 to 4.11 s against 3.97 to 4.26 s; 40 ms / 1 Mbit/s / 10 Mbit/s
    //   10.44 s against 10.72 to 10.76 s; 600 ms 11.43 s against 11.44 to 12.14 s; 40 ms / 100 Mbit/s
    //   unchanged (2.92 to 3.07 s).
    //   The 48 requests of 250 ms / 20 Mbit/s need the 16 connections beside them for the requests
    //   that follow those about to end; pieces of one length ended in waves that wanted more than 16
    //   at once. With pieces of unequal length (LinkPacer::spreadOf) and of three round trips at least:
    //   3.74 to 3.83 s against 4.03 to 4.33 s (ceiling 3.25 s); 40 ms / 100 Mbit/s unchanged.
    //   Memory does not grow with the count: a request's bytes go to the file as they come, through
    //   one buffer per fetch and the network layer's small read-ahead (peak 28 to 43 MiB).
    // - pieceSize: every request costs the service time of its own, so pieces on a fast link are
    //   large (8 MiB took 2.8 to 3.6 s on 256 MiB where 4 MiB took 4 to 5.7 s); on a slow one they
    //   are cut to what a request brings in a few seconds, so that the last ones end together.
    // - aheadBytes: only bounds what a crash can cost; the piece the prefix waits for is asked for
    //   again on another connection when it falls far behind, so the prefix seldom lags.
    return FetchTuning{};
}

bool FetchBudget::tryTake(int held, bool &waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int othersWaiting = m_waiting - (waiting ? 1 : 0);
    if (m_connections > 0 && (held == 0 || othersWaiting == 0)) {
        --m_connections;
        if (waiting) {
            --m_waiting;
            waiting = false;
        }
        return true;
    }
    if (held == 0 && !waiting) {
        ++m_waiting;
        waiting = true;
    }
    return false;
}

void FetchBudget::giveConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connections;
}

void FetchBudget::stopWaiting(bool &waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (waiting) {
        --m_waiting;
        waiting = false;
    }
}

qint64 FetchBudget::takeBytes(qint64 wanted, bool force)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 granted = force ? wanted : qBound<qint64>(0, m_bytes, wanted);
    m_bytes -= granted;
    return granted;
}

void FetchBudget::giveBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes += bytes;
}

FetchLanes::FetchLanes() = default;
FetchLanes::~FetchLanes() = default;
FetchLanes::FetchLanes(FetchLanes &&) noexcept = default;
FetchLanes &FetchLanes::operator=(FetchLanes &&) noexcept = default;

QNetworkAccessManager &FetchLanes::lane(int i)
{
    const size_t k = size_t(i + 1);
    while (m_lanes.size() <= k)
        m_lanes.push_back(storage::detail::makeNetworkAccess());
    return *m_lanes[k];
}

QUrl originOf(const QUrl &url)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    return origin;
}

void FetchLanes::warm(int i, const QUrl &url)
{
    QUrl target = originOf(url);
    target.setScheme(QStringLiteral("preconnect-") + url.scheme());
    QNetworkAccessManager &nam = lane(i);
    const size_t k = size_t(i + 1);
    if (m_warmed.size() <= k)
        m_warmed.resize(k + 1);
    if (m_warmed[k] == target)
        return;
    m_warmed[k] = target;
    // Qt's own connectToHost() would open a connection the requests cannot use: it allows HTTP/2, ours
    // do not, and the network layer keeps the two apart. So the opening request carries the same
    // attributes as the requests that follow.
    QNetworkRequest request = storage::detail::makeRequest(url);
    request.setUrl(target);
    QNetworkReply *reply = nam.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace download
