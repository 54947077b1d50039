#include "download/builtin/fetchbudget.h"

#include <algorithm>
#include <limits>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

#include "storage/httpexchange.h"

namespace download {

FetchTuning defaultFetchTuning()
{
    // Each value, and the benchmark row behind it: README.md in this folder.
    return FetchTuning{};
}

bool FetchBudget::tryTake(int held, bool &waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int othersWaiting = m_waiting - (waiting ? 1 : 0);
    if (m_connections > 0 && (held == 0 || (othersWaiting == 0 && held < m_share))) {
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

void FetchBudget::holdEachTo(int connections)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_share = qMax(1, connections);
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

qint64 openFileLimit()
{
#if defined(Q_OS_UNIX)
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(limit.rlim_cur);
#else
    // Windows has no such limit on handles and sockets.
    return -1;
#endif
}

namespace {

// Network accesses one set of lanes may make: unbounded without a limit, else within what the limit leaves
// beside the program's own files, counting a second set beside it (a folder's file thread and the lanes
// of the next).
int accessesAllowed()
{
    const qint64 limit = openFileLimit();
    if (limit < 0)
        return std::numeric_limits<int>::max();
    return int(std::clamp<qint64>((limit - kOwnOpenFiles) / (2 * kOpenFilesPerAccess), 1, std::numeric_limits<int>::max()));
}

} // namespace

FetchLanes::FetchLanes() : FetchLanes(1) {}
FetchLanes::FetchLanes(int requestsPerAccess)
    : m_accessesAllowed(accessesAllowed()), m_requestsPerAccess(qMax(1, requestsPerAccess))
{
}
FetchLanes::~FetchLanes() = default;
FetchLanes::FetchLanes(FetchLanes &&) noexcept = default;
FetchLanes &FetchLanes::operator=(FetchLanes &&) noexcept = default;

QNetworkAccessManager &FetchLanes::lane(int i)
{
    const size_t k = accessOf(i);
    while (m_lanes.size() <= k)
        m_lanes.push_back(storage::detail::makeNetworkAccess());
    return *m_lanes[k];
}

void FetchLanes::keepOnly(int accesses)
{
    const size_t kept = size_t(qMax(0, accesses));
    if (m_lanes.size() > 1 + kept)
        m_lanes.resize(1 + kept);
    // The lanes of the accesses let go are opened afresh when next used.
    const size_t warmedKept = 1 + kept * size_t(m_requestsPerAccess);
    if (m_warmed.size() > warmedKept)
        m_warmed.resize(warmedKept);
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
