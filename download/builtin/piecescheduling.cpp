#include "download/builtin/piecefetchimpl.h"

#include <QNetworkReply>

namespace download {

namespace {

constexpr qint64 kSmallestStagger = 64 * 1024;

} // namespace

// Requests in flight are cancelled; their connections go back.
void PieceFetch::Impl::abortRequests()
{
    for (Piece &p : m_pieces) {
        if (p.reply)
            release(p, true);
    }
    m_budget.stopWaiting(m_waitingForBudget);
}

// The end of the fetch: what arrived and was not written is dropped.
void PieceFetch::Impl::cancelAll()
{
    abortRequests();
    for (Piece &p : m_pieces)
        m_budget.giveBytes(p.budgeted);
    m_pieces.clear();
}

void PieceFetch::Impl::release(Piece &p, bool abort)
{
    QNetworkReply *reply = p.reply;
    p.reply = nullptr;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (abort && reply->isRunning())
        reply->abort();
    reply->deleteLater();
    m_laneBusy[size_t(p.lane)] = false;
    p.lane = -1;
    --m_inFlight;
    m_budget.giveConnection();
}

PieceFetch::Impl::Piece *PieceFetch::Impl::idlePiece()
{
    for (Piece &p : m_pieces) {
        if (p.idle())
            return &p;
    }
    return nullptr;
}

bool PieceFetch::Impl::roomForNewPiece() const
{
    return m_nextStart < m_end && int(m_pieces.size()) < 2 * m_tuning.connections;
}

// A piece that waits for another attempt, else a new one (roomForNewPiece() must hold).
PieceFetch::Impl::Piece *PieceFetch::Impl::nextPiece()
{
    if (Piece *p = idlePiece())
        return p;
    qint64 length = m_tuning.pieceSize;
    if (m_stagger && m_made < m_tuning.connections)
        length = qMax(kSmallestStagger, length * (m_made + 1) / m_tuning.connections);
    Piece piece;
    piece.start = m_nextStart;
    piece.end = qMin(m_end, m_nextStart + length);
    m_nextStart = piece.end;
    ++m_made;
    m_pieces.push_back(std::move(piece));
    return &m_pieces.back();
}

void PieceFetch::Impl::launch()
{
    while (!m_finished && m_inFlight < m_tuning.connections && (idlePiece() || roomForNewPiece())) {
        // A fetch that holds no connection and finds none waits its turn; the poll asks again.
        if (!m_budget.tryTake(m_inFlight, m_waitingForBudget))
            return;
        send(*nextPiece());
    }
}

PieceFetch::Impl::Piece *PieceFetch::Impl::pieceAt(qint64 start)
{
    for (Piece &p : m_pieces) {
        if (p.start == start)
            return &p;
    }
    return nullptr;
}

} // namespace download
