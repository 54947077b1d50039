#include "download/builtin/piecefetchimpl.h"

#include <chrono>
#include <optional>
#include <QEventLoop>
#include <QTimer>

#include "download/builtin/fetchtrace.h"
#include "storage/storageerror.h"

namespace download {

// A request of a piece failed. While another request of the piece goes on, that one carries it; else
// the piece is asked for again after its back-off (the others go on meanwhile), or the fetch ends at
// it. An answer that asks us to slow down also lowers the count of requests.
void PieceFetch::Impl::failRequest(Piece &p, Request &r, const PieceFailure &failure)
{
    qCDebug(lcFetch, "failed %lld-%lld: %s", r.pos, p.end, qPrintable(failure.text));
    if (failure.status == 503 || failure.status == 429 || !failure.retryAfter.isEmpty())
        m_pacer.throttled(m_clock.elapsed());
    release(p, r, true);
    if (failure.transient && !p.requests.empty()) {
        launch();
        return;
    }
    const std::optional<std::chrono::milliseconds> delay = m_policy.retryDelay(failure.transient, p.attempts, failure.retryAfter);
    if (!delay) {
        QString text = storage::redactSecrets(failure.text);
        if (failure.transient && p.attempts > 1)
            text += QStringLiteral(" (after %1 attempts)").arg(p.attempts);
        failAt(p.start, text);
        return;
    }
    dropRequests(p, true);
    p.waitingForRetry = true;
    const qint64 start = p.start;
    QTimer::singleShot(*delay, m_loop, [this, start] {
        for (Piece &again : m_pieces) {
            if (again.start == start)
                again.waitingForRetry = false;
        }
        launch();
    });
    launch();
}

// A piece failed for good: nothing from it on is fetched any more; the pieces before it are still
// completed, so the partial file keeps all it can, then the fetch ends with the failure.
void PieceFetch::Impl::failAt(qint64 start, const QString &text, bool mismatch)
{
    if (start < m_end) {
        m_end = start;
        m_failure = text;
        m_rangeMismatch = mismatch;
    }
    while (!m_pieces.empty() && m_pieces.back().start >= m_end) {
        Piece &p = m_pieces.back();
        dropRequests(p, true);
        m_budget.giveBytes(p.budgeted);
        m_pieces.pop_back();
    }
    m_nextStart = qMin(m_nextStart, m_end);
    advancePrefix(true);
}

} // namespace download
