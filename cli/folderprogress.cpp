/*
 * Keeps the latest state of a folder download and words it as one line on request. Each update()
 * also feeds the byte count to a meter, from which text() takes the rate.
 */
#include "cli/folderprogress.h"

#include <cmath>

namespace vellora::cli {

void FolderProgressLine::update(const download::DownloadView::FolderProgress &progress, qint64 nowMs)
{
    m_progress = progress;
    // The meter only gives the rate here (its total starts it over when it changes, so it stays one).
    m_meter.update(progress.bytesDone, 1, nowMs);
    m_known = true;
}

QString FolderProgressLine::text() const
{
    const download::DownloadView::FolderProgress &p = m_progress;
    QString text = QStringLiteral("Files: %1 of %2").arg(p.filesFinished).arg(p.filesListed);
    if (!p.listingDone)
        text += QStringLiteral(" listed so far");
    text += QStringLiteral("  ") + formatBytes(p.bytesDone) + QStringLiteral(" of ") + formatBytes(p.bytesListed);
    // Capped and rounded down: 190 of 200 MiB give 95%, and bytes beyond the listed sum stay at
    // 100%.
    if (p.listingDone && p.bytesListed > 0)
        text += QStringLiteral("  %1%").arg(int(qMin(p.bytesDone, p.bytesListed) * 100 / p.bytesListed));
    const double rate = m_meter.bytesPerSecond();
    if (rate > 0) {
        text += QStringLiteral("  ") + formatBytes(qint64(rate)) + QStringLiteral("/s");
        // Rounded up, so 10 MiB left at 12.3 MiB/s count as 1 second, not 0.
        if (p.listingDone && p.bytesDone < p.bytesListed)
            text += QStringLiteral("  ") + formatDuration(qint64(std::ceil(double(p.bytesListed - p.bytesDone) / rate)))
                    + QStringLiteral(" left");
    }
    return text;
}

} // namespace vellora::cli
