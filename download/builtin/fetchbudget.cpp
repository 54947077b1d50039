#include "download/builtin/fetchbudget.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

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
