/*
 * Turns timestamped byte counts into a transfer rate, and formats sizes, durations and time left
 * for display. Samples enter at the back of a queue, and the rate is the slope between its oldest
 * and newest entries, so what gets trimmed decides the period averaged.
 */
#include "download/ratewindow.h"

#include <cmath>

namespace download {

void RateWindow::add(qint64 nowMs, qint64 bytes)
{
    if (m_wholeRun && m_samples.size() > 1)
        m_samples.pop_back();   // the first sample and the latest are all the average needs
    m_samples.push_back({nowMs, bytes});
    // The front sample goes only once the second is itself 5000 ms old, so the span never shrinks
    // below the window: with samples at 0, 1000 and 6000, the one at 0 is dropped.
    while (!m_wholeRun && m_samples.size() > 2 && nowMs - m_samples[1].ms >= kWindowMs)
        m_samples.pop_front();
}

double RateWindow::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const Sample &first = m_samples.front();
    const Sample &last = m_samples.back();
    const qint64 span = last.ms - first.ms;
    if (span < kMinSpanMs)
        return 0;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

qint64 secondsLeft(qint64 remaining, double rate)
{
    if (rate <= 0)
        return -1;
    return qint64(std::ceil(double(qMax<qint64>(remaining, 0)) / rate));
}

QString formatBytes(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes);
    int unit = -1;
    // Sizes under 1024 have returned already, so the loop runs at least once and unit is a valid
    // index.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString formatDuration(qint64 seconds)
{
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString mmss = QStringLiteral("%1:%2").arg(h > 0 ? QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'))
                                                          : QString::number(m))
                             .arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

} // namespace download
