#include "download/builtin/linkpacer.h"

#include <algorithm>

namespace download {

namespace {

constexpr qint64 kShortestWindowMs = 500;
constexpr int kRoundTripsPerWindow = 3;
constexpr qint64 kHoldAfterThrottleMs = 5000;
constexpr qint64 kPieceSeconds = 5;   // what one piece lasts on one request, at the measured rate
constexpr qint64 kPieceGrain = 64 * 1024;

} // namespace

LinkPacer::LinkPacer(int start, int cap, qint64 smallestPiece, qint64 largestPiece)
    : m_target(std::clamp(start, 1, qMax(1, cap))), m_cap(qMax(1, cap)), m_smallest(qMax<qint64>(1, smallestPiece)),
      m_largest(qMax(m_smallest, largestPiece))
{
}

qint64 LinkPacer::windowMs() const
{
    return qMax(kShortestWindowMs, kRoundTripsPerWindow * m_latencyMs);
}

void LinkPacer::firstByte(qint64 waitedMs)
{
    // A smoothed figure: one slow answer moves it a little.
    m_latencyMs = m_latencyMs == 0 ? qMax<qint64>(1, waitedMs) : (3 * m_latencyMs + waitedMs) / 4;
}

void LinkPacer::change(int target, qint64 nowMs)
{
    m_target = std::clamp(target, 1, m_cap);
    // The requests added (or left) need a round trip or two before the rate shows them.
    m_windowStartMs = nowMs + qMax<qint64>(200, 2 * m_latencyMs);
    m_windowFull = true;
}

void LinkPacer::throttled(qint64 nowMs)
{
    m_holdUntilMs = nowMs + kHoldAfterThrottleMs;
    m_settled = false;
    m_best = 0;
    change(m_target / 2, nowMs);
}

void LinkPacer::tick(qint64 nowMs, qint64 received, int inFlight, bool starved)
{
    // The first window starts with the first byte; a window starts again after every change.
    if (m_latencyMs == 0 || m_windowStartMs < 0)
        m_windowStartMs = nowMs;
    if (nowMs <= m_windowStartMs) {
        m_windowStartBytes = received;
        return;
    }
    m_windowFull = m_windowFull && inFlight >= m_target && !starved;
    const qint64 span = nowMs - m_windowStartMs;
    if (span < windowMs())
        return;
    const qint64 rate = (received - m_windowStartBytes) * 1000 / qMax<qint64>(1, span);
    m_rate = rate;
    const bool full = m_windowFull;
    m_windowStartMs = nowMs;
    m_windowStartBytes = received;
    m_windowFull = true;
    // Only a window in which every request the count allows was busy says what that count brings.
    if (!full || m_settled || nowMs < m_holdUntilMs || m_target >= m_cap)
        return;
    if (m_best == 0 || rate >= m_best + m_best / 5) {
        m_best = qMax(m_best, rate);
        change(m_target * 2, nowMs);
    } else if (rate >= m_best + m_best / 20) {
        m_best = rate;
        change(m_target + qMax(1, m_target / 4), nowMs);
    } else {
        m_settled = true;
    }
}

qint64 LinkPacer::pieceLength(qint64 unassigned, int inFlight) const
{
    qint64 length = m_largest / 4;
    if (m_rate > 0)
        length = m_rate / qMax(1, inFlight) * kPieceSeconds;
    // Near the end, what is left is shared out over the requests, so they end together.
    length = qMin(length, unassigned / qMax(1, m_target));
    length = std::clamp(length, m_smallest, m_largest);
    length = qMax(m_smallest, length / kPieceGrain * kPieceGrain);
    return qMin(length, unassigned);
}

} // namespace download
