#pragma once

#include <deque>
#include <QString>

namespace vellora::cli {

// Bytes done of a total, with the rate over the last few seconds and the time left at that rate.
class ProgressMeter {
public:
    // `nowMs`: a monotonic clock in milliseconds. A new total, or fewer bytes than before, starts over
    // (the next file of a folder, or a run that continues from a partial file).
    void update(qint64 done, qint64 total, qint64 nowMs);
    // The rate over the whole run rather than the last few seconds: for figures that move in large steps,
    // where a recent window swings between nothing and a burst.
    void averageOverWholeRun() { m_wholeRun = true; }
    bool hasBytes() const { return m_total > 0; }
    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }
    double bytesPerSecond() const;   // 0 while too little is known
    // "61.4 MiB of 200.0 MiB  30%  12.3 MiB/s  0:14 left"; without a rate, only the amounts.
    QString text() const;

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    std::deque<Sample> m_samples;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_wholeRun = false;
};

// 1536 -> "1.5 KiB", 0 -> "0 B".
QString formatBytes(qint64 bytes);
// 75 -> "1:15", 3725 -> "1:02:05".
QString formatDuration(qint64 seconds);

} // namespace vellora::cli
