#include "download/builtin/piecefetchimpl.h"

#include <chrono>
#include <optional>
#include <QEventLoop>
#include <QTimer>

#include "storage/storageerror.h"

namespace download {

// A request of a piece failed: asked for again after a while, or the end of the fetch.
void PieceFetch::Impl::failPiece(Piece &p, const PieceFailure &failure)
{
    if (p.reply)
        release(p, true);
    const std::optional<std::chrono::milliseconds> delay = m_policy.retryDelay(failure.transient, p.attempts, failure.retryAfter);
    if (!delay) {
        QString text = storage::redactSecrets(failure.text);
        if (failure.transient && p.attempts > 1)
            text += QStringLiteral(" (after %1 attempts)").arg(p.attempts);
        failAt(p.start, text);
        return;
    }
    p.waitingForRetry = true;
    const qint64 start = p.start;
    QTimer::singleShot(*delay, m_loop, [this, start] {
        if (Piece *again = pieceAt(start)) {
            again->waitingForRetry = false;
            launch();
        }
    });
    launch();
}

// A piece failed for good: nothing from it on is fetched any more; the pieces before it still come in
// and are written, so the partial file keeps all it can, then the fetch ends with the failure.
void PieceFetch::Impl::failAt(qint64 start, const QString &text)
{
    if (start < m_end) {
        m_end = start;
        m_failure = text;
    }
    while (!m_pieces.empty() && m_pieces.back().start >= m_end) {
        Piece &p = m_pieces.back();
        if (p.reply)
            release(p, true);
        m_budget.giveBytes(p.budgeted);
        m_pieces.pop_back();
    }
    m_nextStart = qMin(m_nextStart, m_end);
    if (m_written >= m_end)
        finish(End::Failed, m_failure);
}

} // namespace download
