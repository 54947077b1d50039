#include "download/builtin/linkpacer.h"

#include <algorithm>
#include <cmath>

#include "download/builtin/fetchtrace.h"

namespace download {

namespace {

constexpr qint64 kShortestWindowMs = 200;
constexpr double kRoundTripsPerWindow = 0.5;
constexpr qint64 kHoldAfterThrottleMs = 5000;
// What one piece lasts on one request, at the measured rate. A request about to end is followed by the
// next one on another connection (PieceFetch), so the round trip before a piece's first byte costs
// little even when pieces are short; and short pieces end about in the order they were asked for, so
// that the durable prefix, and the digest that follows it, stay close behind the bytes received
// instead of catching up at the end.
constexpr double kPieceSeconds = 1;
// ... and at least this many round trips. While a request is about to end, the next one waits a round
// trip for its first byte on a connection of its own: with pieces of n round trips, about one request in
// n is followed so, and the count leaves a quarter of the connections for them (streamingCap).
constexpr double kPieceRoundTrips = 3;
constexpr qint64 kPieceGrain = 64 * 1024;
// Before any rate is known, a piece is no longer than this: the first pieces of a file go out at once,
// and on a slow link a long one would still be coming in after everything else (4 MiB at the 70 KiB/s
// that one of sixteen requests gets on a 10 Mbit/s link is a minute).
constexpr qint64 kFirstPiece = 1024 * 1024;
// A window whose requests each bring at least this share of the best seen says the link has room.
constexpr double kRoomShare = 0.75;

} // namespace

LinkPacer::LinkPacer(int start, int cap, qint64 smallestPiece, qint64 largestPiece)
    : m_target(std::clamp(start, 1, qMax(1, cap))), m_cap(qMax(1, cap)), m_smallest(qMax<qint64>(1, smallestPiece)),
      m_largest(qMax(m_smallest, largestPiece))
{
}

qint64 LinkPacer::windowMs() const
{
    return qMax(kShortestWindowMs, qint64(kRoundTripsPerWindow * m_latencyMs));
}

void LinkPacer::firstByte(qint64 sentMs, qint64 nowMs)
{
    const qint64 waitedMs = nowMs - sentMs;
    // Once the requests added by a change stream, what they bring can be measured.
    if (m_awaited > 0 && sentMs >= m_changedMs && --m_awaited == 0)
        m_addedStreaming = true;
    // A smoothed figure: one slow answer moves it a little.
    m_latencyMs = m_latencyMs == 0 ? qMax<qint64>(1, waitedMs) : (3 * m_latencyMs + waitedMs) / 4;
}

void LinkPacer::requestDone(double bytesPerMs)
{
    if (bytesPerMs <= 0)
        return;
    m_requestRate = m_requestRate <= 0 ? bytesPerMs : (3 * m_requestRate + bytesPerMs) / 4;
}

void LinkPacer::change(int target, qint64 nowMs)
{
    qCDebug(lcFetch, "pacer: %d -> %d requests (latency %lld ms, rate %lld KiB/s)", m_target, std::clamp(target, 1, m_cap),
            m_latencyMs, m_rate / 1024);
    const int before = m_target;
    m_target = std::clamp(target, 1, m_cap);
    // The requests added need a round trip or so before their bytes come: the window starts when they
    // have all brought their first byte, or after the usual wait at the latest.
    m_changedMs = nowMs;
    m_awaited = qMax(0, m_target - before);
    m_windowStartMs = nowMs + qMax<qint64>(100, m_latencyMs);
    m_windowFull = true;
    m_requestSeconds = 0;
}

void LinkPacer::throttled(qint64 nowMs)
{
    m_holdUntilMs = nowMs + kHoldAfterThrottleMs;
    m_settled = false;
    m_strikes = 0;
    m_bestPerRequest = 0;
    change(m_target / 2, nowMs);
}

void LinkPacer::tick(qint64 nowMs, qint64 received, int inFlight, int streaming, bool starved)
{
    const qint64 sinceTick = m_lastTickMs < 0 ? 0 : nowMs - m_lastTickMs;
    m_lastTickMs = nowMs;
    // The first window starts with the first byte; a window starts again after every change.
    if (m_latencyMs == 0 || m_windowStartMs < 0 || (m_addedStreaming && m_windowStartMs > nowMs))
        m_windowStartMs = nowMs;
    m_addedStreaming = false;
    if (nowMs <= m_windowStartMs) {
        m_windowStartBytes = received;
        m_requestSeconds = 0;
        return;
    }
    m_requestSeconds += streaming * sinceTick / 1000.0;
    m_windowFull = m_windowFull && inFlight >= m_target && !starved;
    const qint64 span = nowMs - m_windowStartMs;
    if (span < windowMs())
        return;
    const qint64 bytes = received - m_windowStartBytes;
    m_rate = bytes * 1000 / qMax<qint64>(1, span);
    const double perRequest = m_requestSeconds > 0 ? bytes / m_requestSeconds : 0;
    qCDebug(lcFetch, "window %lld ms: %lld KiB, %.2f request-seconds, %.0f KiB/s each%s", span, bytes / 1024,
            m_requestSeconds, perRequest / 1024, m_windowFull ? "" : " (not full)");
    if (perRequest > 0)
        m_perRequest = perRequest;
    const bool full = m_windowFull;
    m_windowStartMs = nowMs;
    m_windowStartBytes = received;
    m_requestSeconds = 0;
    m_windowFull = true;
    // Only a window in which every request the count allows was busy says what that count brings.
    if (!full || perRequest <= 0 || m_settled || nowMs < m_holdUntilMs || m_target >= m_cap)
        return;
    m_bestPerRequest = qMax(m_bestPerRequest, perRequest);
    // One short window may catch the link's own unevenness: two in a row without room settle it.
    if (perRequest >= kRoomShare * m_bestPerRequest) {
        m_strikes = 0;
        change(m_target * 2, nowMs);
    } else if (++m_strikes >= 2) {
        qCDebug(lcFetch, "pacer: settled at %d requests (%.0f KiB/s each, best %.0f)", m_target, perRequest / 1024,
                m_bestPerRequest / 1024);
        m_settled = true;
    }
}

bool LinkPacer::endsWithinRoundTrip(qint64 left, qint64 streamed, qint64 streamedMs) const
{
    if (m_latencyMs <= 0 || streamedMs < 0)
        return false;
    // Before any window has measured what a request brings, its own rate is the only one there is.
    const qint64 ownAfterMs = m_perRequest > 0 ? qMax<qint64>(50, m_latencyMs / 2) : 50;
    const double perMs = streamedMs >= ownAfterMs ? double(streamed) / streamedMs : m_perRequest / 1000;
    return perMs > 0 && double(left) <= perMs * m_latencyMs;
}

int LinkPacer::streamingCap(int start, int connections)
{
    connections = qMax(1, connections);
    return start >= connections ? connections : qMax(start, connections - connections / 4);
}

qint64 LinkPacer::firstPieceLength(qint64 largestPiece, double spread)
{
    const qint64 length = qMax<qint64>(1, qMin(largestPiece / 2, kFirstPiece));
    if (spread == 1)
        return length;
    return qMax(qMin(length, kPieceGrain), qint64(length * spread) / kPieceGrain * kPieceGrain);
}

double LinkPacer::spreadOf(int k)
{
    const double golden = 0.6180339887498949;
    return 0.6 + 0.8 * std::fmod(qMax(0, k) * golden, 1.0);
}

qint64 LinkPacer::pieceLength(qint64 unassigned, double spread) const
{
    qint64 length = firstPieceLength(m_largest);
    // The link's rate is shared by as many requests as the count allows (it may just have grown to it;
    // those still waiting for their first byte share nothing yet).
    const double seconds = qMax(kPieceSeconds, kPieceRoundTrips * m_latencyMs / 1000.0);
    if (m_rate > 0)
        length = qint64(double(m_rate) / qMax(1, m_target) * seconds);
    length = qint64(length * spread);
    // Near the end, what is left is shared out over the requests, so they end together. While the count
    // may still grow, over twice as many: pieces sized for the count before a doubling would end long
    // after the rest, holding the prefix (and the digest that follows it) back to the end.
    const bool growing = !m_settled && m_target < m_cap;
    length = qMin(length, unassigned / qMax(1, growing ? 2 * m_target : m_target));
    // But no piece is shorter than what one request brings in a round trip: a shorter one would keep its
    // connection waiting for the first byte longer than it streams, and the link half idle at the end.
    // Both measures of what one request brings can run high: a window's share per request while many
    // requests start or end within it, a whole piece's rate when the piece is short and came in one
    // burst. The lower one is taken.
    double perRequest = m_perRequest;
    if (m_requestRate > 0)
        perRequest = perRequest > 0 ? qMin(perRequest, m_requestRate * 1000) : m_requestRate * 1000;
    length = qMax(length, qint64(perRequest * m_latencyMs / 1000));
    length = std::clamp(length, m_smallest, m_largest);
    length = qMax(m_smallest, length / kPieceGrain * kPieceGrain);
    return qMin(length, unassigned);
}

} // namespace download
