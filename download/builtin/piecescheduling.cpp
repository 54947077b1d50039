#include "download/builtin/piecefetchimpl.h"

#include <algorithm>
#include <QEventLoop>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include "download/builtin/fetchtrace.h"

namespace download {

namespace {

// A request old enough to be judged (FetchTuning::slowAfterMs) is slow when it would take more than
// twice as long as a fresh request, and this much longer.
constexpr qint64 kSlowMarginMs = 1000;
// A request that brought all of its bytes but whose answer does not end is let go after this long.
constexpr int kLingerMs = 1000;

} // namespace

// Requests asked for ahead, while the code was still checked (lanesahead.h), carry the first pieces of a
// fetch of the same link that starts at the blob's first byte: in order, each where the one before it
// ends, as long as they fit the fetch's own plan and the budget has room for them. The others are
// cancelled (a fetch that continues a partial file cancels them all), and their lanes opened afresh.
void PieceFetch::Impl::adoptAskedAhead()
{
    std::vector<AskedAhead> asked = m_lanes.takeAsked();
    std::sort(asked.begin(), asked.end(), [](const AskedAhead &a, const AskedAhead &b) { return a.from < b.from; });
    // They were sized for a large file. Of a smaller one, the fetch would ask for shorter pieces, and
    // only for half of it at first (the rest is cut to the rate the link turns out to have): a piece
    // much longer than that, or past that half, is not taken.
    const qint64 half = m_nextStart + (m_end - m_nextStart) / 2;
    for (const AskedAhead &a : asked) {
        const qint64 end = qMin(a.to, m_end);
        const bool fitsPlan = (m_pieces.empty() || (end <= half && end - a.from <= 2 * m_pacer.pieceLength(m_end - a.from)))
            && (m_kept.empty() || end <= m_kept.front().start);
        bool taken = a.reply && a.url == m_target.url && a.from == m_nextStart && a.from < end && fitsPlan && a.lane >= 0
            && size_t(a.lane) < m_laneBusy.size() && !m_laneBusy[size_t(a.lane)] && m_inFlight < allowedInFlight()
            && m_budget.tryTake(m_inFlight, m_waitingForBudget);
        if (taken) {
            const qint64 granted = m_budget.takeBytes(end - a.from, m_pieces.empty());
            if (granted < end - a.from) {
                m_budget.giveBytes(granted);
                m_budget.giveConnection();
                taken = false;
            }
        }
        if (!taken) {
            if (a.reply)
                a.reply->deleteLater();   // closes its connection (see release())
            continue;
        }
        Piece &piece = addPiece(end - a.from);
        piece.attempts = 1;
        track(piece, a.lane, a.reply).ahead = a.times;
        qCDebug(lcFetch, "asked ahead %lld-%lld (%lld KiB) lane %d taken over", a.from, end, (end - a.from) / 1024,
                a.lane);
        // What came (or ended) before the fetch began is taken as if it came now.
        if (a.reply->isFinished() || a.reply->bytesAvailable() > 0) {
            QTimer::singleShot(0, m_loop, [this, guard = QPointer<QNetworkReply>(a.reply)] {
                Request *request = nullptr;
                if (!guard || !pieceOf(guard, &request))
                    return;
                if (guard->isFinished())
                    ended(guard);
                else
                    arrived(guard);
            });
        }
    }
}

// The end of the fetch: requests in flight are cancelled and the pieces forgotten.
void PieceFetch::Impl::cancelAll()
{
    for (Piece &p : m_pieces) {
        dropRequests(p, true);
        m_budget.giveBytes(p.budgeted);
    }
    m_pieces.clear();
    m_budget.stopWaiting(m_waitingForBudget);
}

// A request no longer wanted gives its connection back. A request that brought all it was asked for is
// left to end by itself (so its connection is kept alive), and given up if its answer does not end
// soon; any other is given up at once. Giving up deletes the reply, which closes its connection. It is
// not aborted: abort() reports a failure of its own, and Qt warns when a failure already on its way
// (an error answer that has not ended yet) is then reported too. Only the fetch's own handlers are taken
// off the reply: Qt's reply reaches its connection through signals of its own, and without them its
// connection would stay open, busy with an answer nobody reads.
void PieceFetch::Impl::release(Piece &p, Request &r, bool abort)
{
    QNetworkReply *reply = r.reply;
    QObject::disconnect(r.onData);
    QObject::disconnect(r.onEnd);
    if (abort || !reply->isRunning()) {
        reply->deleteLater();
    } else {
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        QTimer::singleShot(kLingerMs, reply, &QObject::deleteLater);
    }
    m_laneBusy[size_t(r.lane)] = false;
    --m_inFlight;
    if (r.ending)
        --m_ending;
    m_budget.giveConnection();
    for (auto it = p.requests.begin(); it != p.requests.end(); ++it) {
        if (&*it == &r) {
            p.requests.erase(it);
            break;
        }
    }
}

void PieceFetch::Impl::dropRequests(Piece &p, bool abort)
{
    while (!p.requests.empty())
        release(p, p.requests.front(), abort);
}

PieceFetch::Impl::Piece *PieceFetch::Impl::idlePiece()
{
    for (Piece &p : m_pieces) {
        if (p.idle())
            return &p;
    }
    return nullptr;
}

// The piece whose only request is far slower than a fresh one for the whole piece would be: the
// earliest such (the prefix waits for it first). Each piece is asked for afresh once at most, and only a
// few pieces are at a time: when every request is slow, the link is full, and fresh requests would only
// share it further.
PieceFetch::Impl::Piece *PieceFetch::Impl::slowPiece()
{
    // What a request brings is judged by those that brought their whole piece lately (a slow one
    // that has not ended yet does not drag the measure down).
    const double requestRate = m_pacer.requestRate();
    if (requestRate <= 0 || m_budget.rate())
        return nullptr;   // under a rate limit, a request is as slow as the limit makes it
    int twice = 0;
    qint64 lastStreamingSent = -1;   // the latest a request was sent that has brought its first byte
    qint64 lastMove = -1;            // the last time any request brought a byte
    for (const Piece &p : m_pieces) {
        twice += p.doubled && !p.requests.empty() ? 1 : 0;
        for (const Request &r : p.requests) {
            if (r.firstByteMs < 0)
                continue;
            lastStreamingSent = qMax(lastStreamingSent, r.sentMs);
            lastMove = qMax(lastMove, r.lastMoveMs);
        }
    }
    if (twice >= qMax(2, m_pacer.target() / 8))
        return nullptr;
    const qint64 now = m_clock.elapsed();
    const qint64 latency = m_pacer.latencyMs();
    // Bytes are coming (the link is busy): a request still waiting for its first byte is then slower than
    // the others only when a request sent after it already streams. When nothing comes, it is judged
    // like any other.
    const bool linkBusy = lastMove >= 0 && now - lastMove <= qMax<qint64>(200, latency);
    for (Piece &p : m_pieces) {
        if (p.doubled || p.requests.size() != 1 || p.complete())
            continue;
        const Request &r = p.requests.front();
        if (now - r.sentMs < qMax<qint64>(m_tuning.slowAfterMs, 3 * latency))
            continue;
        if (r.firstByteMs < 0 && linkBusy && lastStreamingSent <= r.sentMs)
            continue;
        // A fresh request brings the whole piece again; this one only has what it has not brought yet.
        const qint64 left = p.end - p.done;
        const double fresh = latency + left / requestRate;
        const qint64 since = r.firstByteMs >= 0 ? r.firstByteMs : r.sentMs;
        const double ownRate = double(r.pos - r.from) / qMax<qint64>(1, now - since);   // bytes per ms
        const double own = ownRate > 0 ? (p.end - r.pos) / ownRate : 1e18;
        if (own > 2 * fresh + kSlowMarginMs) {
            qCDebug(lcFetch, "slow %lld-%lld: %lld KiB left, %.0f ms at its rate against %.0f ms fresh", p.start, p.end,
                    left / 1024, own, fresh);
            return &p;
        }
    }
    return nullptr;
}

// Room for one more request of this fetch: the pacer's count, a few more for a piece asked for again or
// asked for twice (so that such a piece never waits for another to end), and one for each request that
// is about to end.
int PieceFetch::Impl::allowedInFlight() const
{
    return qMin(m_tuning.connections, m_pacer.target() + qMax(2, m_pacer.target() / 4) + m_ending);
}

// A request whose last bytes are less than a round trip away is about to end. Its connection would then
// wait a round trip for the next request's first byte (one request at a time on a connection), so the
// next piece goes out on another connection now, and streams once this one ends. True when the request
// has just become one about to end.
bool PieceFetch::Impl::noteEnding(const Piece &p, Request &r)
{
    if (r.ending || r.firstByteMs < 0
        || !m_pacer.endsWithinRoundTrip(p.end - r.pos, r.pos - r.from, m_clock.elapsed() - r.firstByteMs))
        return false;
    r.ending = true;
    ++m_ending;
    return true;
}

// Starts a new piece at the next byte, of the length the pacer asks for and the budget allows. Null
// when there is none to start.
PieceFetch::Impl::Piece *PieceFetch::Impl::newPiece()
{
    if (m_nextStart >= m_end)
        return nullptr;
    const qint64 smallest = qMin(m_tuning.smallestPiece, m_tuning.pieceSize);
    qint64 wanted = m_pacer.pieceLength(m_end - m_nextStart, LinkPacer::spreadOf(m_piecesMade));
    // The first piece is the smallest: all the first pieces share the link alike, and the prefix (what
    // a stop keeps, and what the digest follows) can only grow once the first of them is in.
    if (m_nextStart == m_target.from)
        wanted = qMin(wanted, smallest);
    // A piece ends where one an earlier run kept begins.
    if (!m_kept.empty())
        wanted = qMin(wanted, m_kept.front().start - m_nextStart);
    // The piece at the prefix always goes; others only as far as the budget reaches past prefixes.
    const qint64 granted = m_budget.takeBytes(wanted, m_pieces.empty());
    if (granted < qMin(wanted, smallest)) {
        m_budget.giveBytes(granted);
        return nullptr;
    }
    return &addPiece(granted);
}

// The piece of the next `length` bytes, their budget taken.
PieceFetch::Impl::Piece &PieceFetch::Impl::addPiece(qint64 length)
{
    Piece piece;
    piece.start = m_nextStart;
    piece.end = m_nextStart + length;
    piece.done = piece.start;
    piece.budgeted = length;
    m_nextStart = piece.end;
    ++m_piecesMade;
    m_pieces.push_back(std::move(piece));
    Piece &added = m_pieces.back();
    takeKept();
    if (m_nextStart >= m_end && m_events.lastAsked)
        m_events.lastAsked();
    return added;
}

// The pieces an earlier run kept that begin at the next byte join the list complete, and the next piece
// begins past them.
void PieceFetch::Impl::takeKept()
{
    while (!m_kept.empty() && m_kept.front().start == m_nextStart) {
        Piece piece;
        piece.start = m_kept.front().start;
        piece.end = qMin(m_kept.front().end, m_end);
        piece.done = piece.end;
        piece.ranges = m_kept.front().ranges;
        m_nextStart = piece.end;
        m_kept.pop_front();
        m_pieces.push_back(std::move(piece));
    }
}

void PieceFetch::Impl::launch()
{
    while (!m_finished && !m_advancing && m_stopAskedMs < 0 && m_inFlight < allowedInFlight()) {
        Piece *p = idlePiece();
        bool doubling = false;
        if (!p) {
            p = slowPiece();
            doubling = p != nullptr;
        }
        if (!p && m_inFlight - m_ending >= m_pacer.target())
            return;
        // A fetch that holds no connection and finds none waits its turn; the poll asks again.
        if (!m_budget.tryTake(m_inFlight, m_waitingForBudget))
            return;
        // Once every byte is in a piece, a piece is not split to end sooner: the MD5 that checks its
        // bytes is that of the whole range its request asked for.
        if (!p && m_nextStart >= m_end) {
            m_budget.giveConnection();
            m_starved = true;
            return;
        }
        if (!p) {
            p = newPiece();
            if (!p) {
                m_budget.giveConnection();
                m_starved = true;
                return;
            }
        }
        // A slow request gives way to a fresh one: two requests writing one range would leave the file
        // with bytes of both, whichever of them was checked.
        if (doubling) {
            p->doubled = true;
            dropRequests(*p, true);
        } else
            ++p->attempts;
        send(*p);
    }
}

PieceFetch::Impl::Piece *PieceFetch::Impl::pieceOf(QNetworkReply *reply, Request **request)
{
    for (Piece &p : m_pieces) {
        for (Request &r : p.requests) {
            if (r.reply == reply) {
                *request = &r;
                return &p;
            }
        }
    }
    return nullptr;
}

} // namespace download
