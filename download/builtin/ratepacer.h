#pragma once

#include <functional>
#include <mutex>
#include <QtGlobal>

namespace download {

// The rate limit of one transfer: every connection of every file it fetches takes its bytes from one
// token bucket, so all of them together stay at `bytesPerSecond` on average. The bucket starts empty,
// fills at that rate and holds a quarter of a second's worth (at least 32 KiB, or two seconds' worth
// where that is less): a reader that waits for half of it and comes back a little late loses nothing,
// and a long pause does not turn into a long burst later. Only arithmetic: the clock is given, and the
// fetch decides what to do with a refusal (it stops reading, and the network's own flow control holds
// the sender back). Safe to call from any thread.
class RatePacer {
public:
    using Clock = std::function<qint64()>;   // a monotonic clock in microseconds

    // `bytesPerSecond` > 0. Without a clock, the system's monotonic clock.
    explicit RatePacer(qint64 bytesPerSecond, Clock clock = {});

    qint64 bytesPerSecond() const { return m_rate; }
    qint64 burst() const { return m_burst; }
    // Up to `wanted` bytes that may be read now; they are spent. 0 when the bucket holds fewer than
    // `atLeast` (or `wanted`, if that is less): a reader is not handed a few bytes at a time.
    qint64 take(qint64 wanted, qint64 atLeast = 1);
    // How many milliseconds from now until `wanted` bytes (at most a burst) may be taken, at least 1.
    qint64 waitMs(qint64 wanted);

private:
    void refill();

    std::mutex m_mutex;
    Clock m_clock;
    qint64 m_rate;
    qint64 m_burst;
    double m_tokens;
    qint64 m_lastUs;
};

} // namespace download
