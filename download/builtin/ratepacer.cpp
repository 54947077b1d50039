/*
 * A token bucket whose balance is brought up to date only when someone asks: both public calls
 * take the mutex, add what the elapsed time has earned, and then either spend whole bytes or work
 * out how long the shortfall takes to fill.
 */
#include "download/builtin/ratepacer.h"

#include <chrono>
#include <cmath>

namespace download {

namespace {

constexpr qint64 kBurstDivisor = 4;         // the bucket holds a quarter of a second
constexpr qint64 kSmallestBurst = 32 << 10; // ... but enough for two reads of useful size

qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Members are initialised in declaration order, so the clock and the rate are ready when the burst
// and the first time stamp need them. At 10000 bytes/s the burst is max(2500, min(20000, 32768)) =
// 20000.
RatePacer::RatePacer(qint64 bytesPerSecond, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMicroseconds)), m_rate(qMax<qint64>(1, bytesPerSecond)),
      m_burst(qMax(m_rate / kBurstDivisor, qMin(2 * m_rate, kSmallestBurst))), m_tokens(0),
      m_lastUs(m_clock())
{
}

void RatePacer::refill()
{
    const qint64 now = m_clock();
    if (now <= m_lastUs)
        return;
    m_tokens = qMin(double(m_burst), m_tokens + double(now - m_lastUs) * double(m_rate) / 1e6);
    m_lastUs = now;
}

qint64 RatePacer::take(qint64 wanted, qint64 atLeast)
{
    if (wanted <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    refill();
    const qint64 granted = qMin(wanted, qint64(std::floor(m_tokens)));
    // The threshold is capped at the burst: a full bucket could otherwise never satisfy a larger
    // `atLeast`.
    if (granted <= 0 || granted < qBound<qint64>(1, atLeast, qMin(wanted, m_burst)))
        return 0;
    m_tokens -= double(granted);
    return granted;
}

qint64 RatePacer::waitMs(qint64 wanted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refill();
    const double missing = double(qBound<qint64>(1, wanted, m_burst)) - m_tokens;
    if (missing <= 0)
        return 1;
    return qMax<qint64>(1, qint64(std::ceil(missing * 1000.0 / double(m_rate))));
}

} // namespace download
