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
// it. A busy service is waited for as long as the policy says, however many attempts that takes; a
// request that brought bytes before it failed begins a new run of failures. An answer that asks us to
// slow down also lowers the count of requests.
void PieceFetch::Impl::failRequest(Piece &p, Request &r, const PieceFailure &failure)
{
    qCDebug(lcFetch, "failed %lld-%lld: %s", r.pos, p.end, qPrintable(failure.text));
    const bool busy = failure.busy || storage::RetryPolicy::isBusyStatus(failure.status);
    const qint64 now = m_clock.elapsed();
    if (busy || !failure.retryAfter.isEmpty())
        m_pacer.throttled(now);
    if (p.failingSinceMs < 0 || r.pos > r.from)
        p.failingSinceMs = now;
    release(p, r, true);
    if (failure.transient && !p.requests.empty()) {
        launch();
        return;
    }
    const std::chrono::milliseconds triedFor(now - p.failingSinceMs);
    const std::optional<std::chrono::milliseconds> delay =
        m_policy.retryDelay({failure.transient, busy, failure.retryAfter}, p.attempts, triedFor);
    if (!delay) {
        QString text = storage::redactSecrets(failure.text);
        if ((failure.transient || busy) && p.attempts > 1)
            text += storage::RetryPolicy::gaveUpText(busy, p.attempts, triedFor);
        FailureCause cause;   // an answer that was not the range asked for
        if (failure.status == 0 || failure.status >= 300)
            cause = serviceFailure(failure.status, failure.errorCode);
        if (busy)
            cause.kind = OutcomeKind::ServiceBusy;
        failAt(p.start, text, cause, false, busy);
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
void PieceFetch::Impl::failAt(qint64 start, const QString &text, const FailureCause &cause, bool mismatch, bool busy)
{
    if (start < m_end) {
        m_end = start;
        m_failure = text;
        m_rangeMismatch = mismatch;
        m_failureBusy = busy;
        m_failureCause = cause;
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
