#pragma once

#include <deque>
#include <QString>
#include <QtGlobal>

namespace download {

// The rate of a transfer, from samples of its byte count: over the last few seconds, so that it follows
// the link and the time left with it, or over the whole run, for figures that move in large steps
// (where a recent window swings between nothing and a burst). Both front ends show their rate and time
// left from it.
class RateWindow {
public:
    static constexpr qint64 kWindowMs = 5000;   // the last few seconds, not the whole run
    static constexpr qint64 kMinSpanMs = 200;   // less than this says nothing yet

    void averageOverWholeRun() { m_wholeRun = true; }
    // Starts over: the next sample is the first (a new file, or a run that continues from kept bytes,
    // which are no speed).
    void clear() { m_samples.clear(); }
    // `nowMs`: a monotonic clock in milliseconds; `bytes`: the count at that moment.
    void add(qint64 nowMs, qint64 bytes);
    bool empty() const { return m_samples.empty(); }
    double bytesPerSecond() const;   // 0 while too little is known

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    std::deque<Sample> m_samples;
    bool m_wholeRun = false;
};

// Whole seconds until `remaining` bytes are in at `rate` bytes per second (rounded up); -1 without a rate.
qint64 secondsLeft(qint64 remaining, double rate);
// 1536 -> "1.5 KiB", 0 -> "0 B".
QString formatBytes(qint64 bytes);
// 75 -> "1:15", 3725 -> "1:02:05".
QString formatDuration(qint64 seconds);

} // namespace download
