#pragma once

#include <QString>

#include "download/ratewindow.h"

namespace vellora::cli {

using download::formatBytes;
using download::formatDuration;

// Bytes done of a total, with the rate over the last few seconds and the time left at that rate.
class ProgressMeter {
public:
    // `nowMs`: a monotonic clock in milliseconds. A new total, or fewer bytes than before, starts over
    // (the next file of a folder, or a run that continues from a partial file).
    void update(qint64 done, qint64 total, qint64 nowMs);
    // The rate over the whole run rather than the last few seconds: for figures that move in large steps,
    // where a recent window swings between nothing and a burst.
    void averageOverWholeRun() { m_rate.averageOverWholeRun(); }
    bool hasBytes() const { return m_total > 0; }
    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }
    double bytesPerSecond() const { return m_rate.bytesPerSecond(); }   // 0 while too little is known
    // "61.4 MiB of 200.0 MiB  30%  12.3 MiB/s  0:14 left"; without a rate, only the amounts.
    QString text() const;

private:
    download::RateWindow m_rate;
    qint64 m_done = 0;
    qint64 m_total = 0;
};

} // namespace vellora::cli
