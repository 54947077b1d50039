#pragma once

#include <mutex>
#include <QDateTime>
#include <QElapsedTimer>

#include "cli/cliexpiry.h"
#include "download/ratewindow.h"
#include "download/transfer.h"

namespace vellora::cli {

class JsonProgress;
class TerminalView;

// Watches the typed progress of a running transfer: passes it on as JSON lines where asked, and, once a
// rate has been measured at the start, warns on standard error when the code will run out before the
// download can end at that rate (once: a rate that drops later is not judged again). Called from the
// engine's thread.
class ProgressWatch {
public:
    // `json`: nothing without --progress=json; `codeExpiry`: invalid when the code names none.
    ProgressWatch(TerminalView &view, JsonProgress *json, const QDateTime &codeExpiry, bool azcopy);

    void operator()(const download::TransferProgress &progress);
    // The same at `nowMs` on a monotonic clock and `nowUtc`.
    void observe(const download::TransferProgress &progress, qint64 nowMs, const QDateTime &nowUtc);

private:
    static constexpr qint64 kMeasureMs = 1000;   // a rate is worth judging by once measured this long

    TerminalView &m_view;
    JsonProgress *m_json;
    bool m_azcopy;
    std::mutex m_mutex;
    ExpiryWatch m_expiry;
    QElapsedTimer m_clock;
    qint64 m_firstMs = -1;
    bool m_judged = false;
    download::RateWindow m_rate;
};

} // namespace vellora::cli
