#include "download/builtin/fetchbudget.h"

#include <QNetworkAccessManager>

#include "storage/httpexchange.h"

namespace download {

FetchTuning defaultFetchTuning()
{
    // Chosen with bench/download/builtin (--sweep) on an emulated wide-area link (40 ms round trip, 100 Mbit/s
    // per connection, 800 Mbit/s in all) in front of the Blob emulator, 256 MiB; the link's own ceiling
    // (16 plain parallel GETs) was 2.8 s:
    // - connections: one connection is capped far below the link, so only several fill it; 8 would
    //   if every request streamed without a pause, but each piece waits a round trip (and the service's
    //   own time) for its first byte. 10 kept the link full through those gaps (3.2 s); 12 to 24 were
    //   no faster, only more requests for the service to serve and more memory.
    // - pieceSize: every request costs the service time of its own: 8 MiB pieces took 2.8 to 3.6 s
    //   where 4 MiB took 4 to 5.7 s and 2 MiB 3.6 s or more (the same pattern with plain requests).
    // - aheadBytes: pieces run side by side, so the ones behind the piece at the prefix fill memory
    //   while it completes; started at staggered sizes (3.2 s against 3.5 s without, and less memory)
    //   they hold about half their size each on average. 40 MiB is room for that at 10 connections
    //   (peak 60 to 70 MiB for the whole process); it bounds the memory whatever the file's size.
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

QNetworkAccessManager &FetchLanes::lane(int i)
{
    while (int(m_lanes.size()) <= i)
        m_lanes.push_back(storage::detail::makeNetworkAccess());
    return *m_lanes[size_t(i)];
}

} // namespace download
