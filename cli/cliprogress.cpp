#include "cli/cliprogress.h"

#include <cmath>

namespace vellora::cli {

namespace {
constexpr qint64 kRateWindowMs = 5000;   // the rate follows the last few seconds, not the whole run
constexpr qint64 kMinRateSpanMs = 200;
} // namespace

void ProgressMeter::update(qint64 done, qint64 total, qint64 nowMs)
{
    if (total != m_total || done < m_done)
        m_samples.clear();
    m_done = done;
    m_total = total;
    if (m_wholeRun && m_samples.size() > 1)
        m_samples.pop_back();   // the first sample and the latest are all the average needs
    m_samples.push_back({nowMs, done});
    while (!m_wholeRun && m_samples.size() > 2 && nowMs - m_samples[1].ms >= kRateWindowMs)
        m_samples.pop_front();
}

double ProgressMeter::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const Sample &first = m_samples.front();
    const Sample &last = m_samples.back();
    const qint64 span = last.ms - first.ms;
    if (span < kMinRateSpanMs)
        return 0;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

QString ProgressMeter::text() const
{
    QString text = formatBytes(m_done) + QStringLiteral(" of ") + formatBytes(m_total);
    if (m_total > 0)
        text += QStringLiteral("  %1%").arg(int(m_done * 100 / m_total));
    const double rate = bytesPerSecond();
    if (rate > 0) {
        text += QStringLiteral("  ") + formatBytes(qint64(rate)) + QStringLiteral("/s");
        if (m_done < m_total)
            text += QStringLiteral("  ") + formatDuration(qint64(std::ceil(double(m_total - m_done) / rate)))
                    + QStringLiteral(" left");
    }
    return text;
}

QString formatBytes(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes);
    int unit = -1;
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

} // namespace vellora::cli
