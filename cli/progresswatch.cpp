#include "cli/progresswatch.h"

#include "cli/clijsonprogress.h"
#include "cli/cliview.h"

namespace vellora::cli {

ProgressWatch::ProgressWatch(TerminalView &view, JsonProgress *json, const QDateTime &codeExpiry, bool azcopy)
    : m_view(view), m_json(json), m_azcopy(azcopy), m_expiry(codeExpiry)
{
    m_clock.start();
    // The start's own rate: the first pieces of the built-in engine count only once each is complete and
    // checked, and AzCopy's written bytes move a wave of pieces at a time.
    m_rate.averageOverWholeRun();
}

void ProgressWatch::operator()(const download::TransferProgress &p)
{
    observe(p, m_clock.elapsed(), QDateTime::currentDateTimeUtc());
}

void ProgressWatch::observe(const download::TransferProgress &p, qint64 now, const QDateTime &nowUtc)
{
    // AzCopy's written bytes of a folder move a wave of pieces at a time.
    const bool stepped = m_azcopy && p.folder;
    if (m_json)
        m_json->progress(p, stepped);
    std::optional<QString> warning;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_judged || p.bytesTotal < 0)
            return;
        if (m_firstMs < 0)
            m_firstMs = now;
        m_rate.add(now, p.bytesDone);
        const double rate = m_rate.bytesPerSecond();
        // Judged once, at the start: as soon as a rate has been measured for a moment.
        if (now - m_firstMs >= kMeasureMs && rate > 0) {
            m_judged = true;
            warning = m_expiry.check(p.bytesTotal - p.bytesDone, rate, nowUtc);
        }
    }
    // Outside the lock: the view is called from other threads too.
    if (warning)
        m_view.diagnostic(*warning);
}

} // namespace vellora::cli
