#include "download/builtin/piecefetchimpl.h"

#include <QFile>
#include <QNetworkReply>

#include "download/partial/filewrite.h"

namespace download {

namespace {

constexpr qint64 kWriteBatch = 1024 * 1024;

} // namespace

// After memory was freed: the pieces held back take what waits for them, in order.
void PieceFetch::Impl::drain()
{
    for (size_t i = 1; i < m_pieces.size() && !m_finished; ++i) {
        Piece &p = m_pieces[i];
        if (p.reply && p.reply->bytesAvailable() > 0 && !take(p, false))
            return;
    }
}

// Appends what is at the written prefix: the bytes of the piece there, and every whole piece after it.
// After each append the caller hears of it and may stop the fetch. (The caller may process events
// meanwhile; an append asked for then is made by the loop below, not within it.)
void PieceFetch::Impl::writeReady()
{
    if (m_writing) {
        m_writeAgain = true;
        return;
    }
    m_writing = true;
    do {
        m_writeAgain = false;
        while (!m_finished && !m_pieces.empty()) {
            Piece &head = m_pieces.front();
            // The piece at the prefix takes what its request holds, without asking the budget.
            if (head.data.isEmpty() && head.reply && head.reply->bytesAvailable() > 0 && !take(head, false))
                break;
            // The piece at the prefix is written as its bytes come, a little at a time (not on every
            // arrival: every append is a call into the system, and wakes the digest and the view).
            const bool batchReady = head.data.size() >= kWriteBatch || head.got == head.length() || !head.reply;
            if (!head.data.isEmpty() && batchReady) {
                const qint64 n = head.data.size();
                QString error;
                if (!writeAll(m_partial, head.data, &error)) {
                    finish(End::Failed, error);
                    break;
                }
                m_written += n;
                head.data = QByteArray();
                // What it took while another piece was at the prefix was held against the budget.
                m_budget.giveBytes(head.budgeted);
                head.budgeted = 0;
                if (!afterAppend())
                    break;
                continue;
            }
            if (!head.complete() || head.reply)
                break;
            m_pieces.pop_front();
        }
    } while (m_writeAgain && !m_finished);
    m_writing = false;
    if (!m_finished) {
        drain();
        launch();
    }
}

// False when the fetch ended with this append.
bool PieceFetch::Impl::afterAppend()
{
    if (m_onWritten)
        m_onWritten(m_written);
    if (m_finished)
        return false;
    if (m_written >= m_end && !m_failure.isEmpty())
        finish(End::Failed, m_failure);
    else if (m_written >= m_target.to)
        finish(End::Done, {});
    else if (m_stop && m_stop())
        finish(End::Stopped, {});
    return !m_finished;
}

} // namespace download
