/*
 * Turns running byte counts into a progress line, its rate taken from a window of timed samples.
 */
#include "cli/cliprogress.h"

namespace vellora::cli {

void ProgressMeter::update(qint64 done, qint64 total, qint64 nowMs)
{
    // Cleared before the new sample goes in, so that a drop from 900 to 100 bytes never counts as
    // progress.
    if (total != m_total || done < m_done)
        m_rate.clear();
    m_done = done;
    m_total = total;
    m_rate.add(nowMs, done);
}

QString ProgressMeter::text() const
{
    QString text = formatBytes(m_done) + QStringLiteral(" of ") + formatBytes(m_total);
    // Multiplied before the integer division, which rounds down: 199 of 200 shows 99%.
    if (m_total > 0)
        text += QStringLiteral("  %1%").arg(int(m_done * 100 / m_total));
    const double rate = bytesPerSecond();
    if (rate > 0) {
        text += QStringLiteral("  ") + formatBytes(qint64(rate)) + QStringLiteral("/s");
        if (m_done < m_total)
            text += QStringLiteral("  ") + formatDuration(download::secondsLeft(m_total - m_done, rate))
                    + QStringLiteral(" left");
    }
    return text;
}

} // namespace vellora::cli
