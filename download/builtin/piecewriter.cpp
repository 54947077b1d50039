#include "download/builtin/piecefetchimpl.h"

#include <algorithm>
#include <cerrno>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>

#include "download/builtin/fetchtrace.h"
#include "download/partial/filewrite.h"

namespace download {

namespace {

// A range whose bytes do not match their MD5 is fetched this many times more before the fetch ends at it.
constexpr int kMismatchRetries = 2;
// How often the bytes still coming in are reported at most.
constexpr qint64 kArrivingReportMs = 100;

} // namespace

// Writes bytes a request brought at their place in the file. They count once all of the range is in
// and matches its MD5 (rangeIn). False when the request is over or the fetch ended.
bool PieceFetch::Impl::write(Piece &p, Request &r, const char *data, qint64 n)
{
    QString error;
    int osError = 0;
    if (!writeAt(m_partial, r.pos, data, n, &error, &osError)) {
        finish(End::Failed, error, localFailure(osError));
        return false;
    }
    if (m_checkRanges)
        r.md5->addData(QByteArrayView(data, n));
    r.pos += n;
    m_arrived += n;
    if (r.pos < p.end) {
        reportArriving(false);
        return !m_finished;
    }
    rangeIn(p, r);
    return false;
}

// The bytes checked and those of every piece still coming in (its furthest request), at most every
// kArrivingReportMs unless `now`. A request given up takes its bytes with it, so the figure is held
// where it was until the rest catches up: a progress display never goes back.
void PieceFetch::Impl::reportArriving(bool now)
{
    if (!m_events.arriving)
        return;
    const qint64 at = m_clock.elapsed();
    if (!now && m_arrivingAtMs >= 0 && at - m_arrivingAtMs < kArrivingReportMs)
        return;
    m_arrivingAtMs = at;
    qint64 coming = 0;
    for (const Piece &p : m_pieces) {
        if (p.complete())
            continue;
        qint64 furthest = 0;
        for (const Request &r : p.requests)
            furthest = std::max(furthest, r.pos - r.from);
        coming += furthest;
    }
    m_arriving = std::max(m_arriving, m_received + coming);
    m_events.arriving(m_arriving);
}

// All of a request's range is in: it completes its piece when its bytes match the MD5 the service sent
// with them; otherwise the piece is fetched again, or the fetch ends at it.
void PieceFetch::Impl::rangeIn(Piece &p, Request &r)
{
    if (!m_checkRanges || r.md5->result() == r.expectedMd5) {
        m_rangesChecked += m_checkRanges ? 1 : 0;
        m_received += p.end - p.done;
        p.done = p.end;
        noteComplete(p);
        if (m_events.received)
            m_events.received(m_received);
        reportArriving(true);
        pieceComplete(p);
        return;
    }
    // Some services (the Blob emulator) answer a range that is the whole blob with the MD5 stored with
    // the blob instead of one of the range: that is the whole-file check, which follows the fetch and
    // says what a mismatch means. The range is not counted as checked.
    if (p.start == 0 && p.end == m_target.to && r.expectedMd5 == r.blobMd5) {
        m_uncheckedRange = true;
        m_received += p.end - p.done;
        p.done = p.end;
        if (m_events.received)
            m_events.received(m_received);
        reportArriving(true);
        pieceComplete(p);
        return;
    }
    ++p.mismatches;
    qCDebug(lcFetch, "mismatch %lld-%lld (%d)", p.start, p.end, p.mismatches);
    release(p, r, false);
    if (p.mismatches > kMismatchRetries) {
        failAt(p.start, describeRange(p.start, p.end)
                            + QStringLiteral(" failed: its bytes did not match the MD5 the service sent with them, %1 times "
                                             "in a row, so they were changed on the way (by a network card, a proxy or "
                                             "another device between here and the service). The bytes before them are "
                                             "kept; download again to continue.")
                                  .arg(p.mismatches),
               FailureCause(OutcomeKind::Md5Mismatch), true);
        return;
    }
    launch();
}

// All of a piece's bytes are in: the first request to bring them wins, any other is cancelled.
void PieceFetch::Impl::pieceComplete(Piece &p)
{
    for (const Request &r : p.requests) {
        if (r.pos >= p.end) {
            const qint64 since = r.firstByteMs >= 0 ? r.firstByteMs : r.sentMs;
            const double rate = double(r.pos - r.from) / qMax<qint64>(1, m_clock.elapsed() - since);
            m_pacer.requestDone(rate);
            qCDebug(lcFetch, "done %lld-%lld in %lld ms (first byte after %lld ms), %.0f KiB/s", r.from, p.end,
                    m_clock.elapsed() - r.sentMs, r.firstByteMs - r.sentMs, rate * 1000 / 1024);
        }
    }
    // The request that brought the piece is left to end by itself (its connection kept alive); one that
    // did not bring all of it is closed.
    while (!p.requests.empty()) {
        Request &r = p.requests.front();
        release(p, r, r.pos < p.end || r.to > p.end);
    }
    advancePrefix(false);
    launch();
}

// The prefix follows the complete pieces at the front: reported as written, and asked to be flushed
// to disk; once it is, it is reported as durable (the caller records it). Then the fetch ends when all
// is in, when a piece failed for good and all before it is in, or when the caller asks it to stop.
void PieceFetch::Impl::advancePrefix(bool force)
{
    if (m_advancing)
        return;
    m_advancing = true;
    bool pieceEnded = false;
    while (!m_pieces.empty() && m_pieces.front().complete()) {
        m_budget.giveBytes(m_pieces.front().budgeted);
        m_prefixRanges += m_pieces.front().ranges;
        m_pieces.pop_front();
        pieceEnded = true;
    }
    const qint64 prefix = m_pieces.empty() ? m_nextStart : m_pieces.front().done;
    if (prefix > m_complete && (force || pieceEnded)) {
        m_complete = prefix;
        qCDebug(lcFetch, "prefix %lld", m_complete);
        if (m_events.written)
            m_events.written(m_complete);
        if (m_complete < m_target.to)
            askToFlush();
    } else if (m_flushDue && m_complete < m_target.to) {
        askToFlush();   // a piece past the prefix is complete: it is kept once it is on disk
    }
    m_advancing = false;
    if (m_finished)
        return;
    // Everything is in: no read is left to go on beside the flush, so it is made here (and a file of
    // one piece needs no thread for it).
    if (m_complete >= m_target.to && m_durable < m_complete && m_loop)
        flushHere();
    else
        checkEnd(false);
}

// The disk catches up on a thread of its own; what it has made durable comes back to the fetch's loop.
void PieceFetch::Impl::askToFlush()
{
    if (!m_loop)
        return;   // the fetch has ended: closeFile() flushes what is complete
    if (!m_sync) {
        QEventLoop *loop = m_loop;
        m_sync = std::make_unique<BackgroundSync>(m_partial, [this, loop](qint64 mark, const QString &error) {
            QMetaObject::invokeMethod(loop, [this, mark, error] { synced(mark, error); }, Qt::QueuedConnection);
        });
    }
    m_sync->ask(markFlush());
}

// A flush is about to be asked for: what it will cover. Returns its number.
qint64 PieceFetch::Impl::markFlush()
{
    ++m_asks;
    m_flushDue = false;
    m_flushMarks.push_back({m_asks, m_complete, m_prefixRanges});
    return m_asks;
}

// A piece is complete and checked: past the written prefix, it is kept once the next flush covers it.
void PieceFetch::Impl::noteComplete(const Piece &p)
{
    if (!m_pieces.empty() && &m_pieces.front() == &p)
        return;   // the prefix grows over it
    m_completeAhead[p.start] = {CheckedPiece{p.start, p.end, p.ranges}, m_asks + 1};
    m_flushDue = true;
}

void PieceFetch::Impl::flushHere()
{
    if (m_sync)
        m_sync->finish();   // the flush under way, if any, ends first
    const qint64 ask = markFlush();
    QString error;
    int osError = 0;
    if (!syncToDisk(m_partial, &error, &osError))
        finish(End::Failed, error, localFailure(osError));
    else if (makeDurable(ask))
        checkEnd(true);
}

// The disk has caught up with `mark` (or failed to).
void PieceFetch::Impl::synced(qint64 mark, const QString &error)
{
    if (m_finished)
        return;
    if (!error.isEmpty()) {
        finish(End::Failed, error, localFailure(0));
        return;
    }
    if (mark <= m_covered)
        return;
    if (makeDurable(mark))
        checkEnd(true);
}

// Records what the flush `ask` covered as durable (its bytes are on disk); false when the fetch failed
// at that.
bool PieceFetch::Impl::makeDurable(qint64 ask)
{
    QString error;
    errno = 0;
    if (!makeDurableAtEnd(ask, &error)) {
        finish(End::Failed, error, localFailure(errno));   // the record could not be written
        return false;
    }
    return true;
}

// The same, once the fetch has ended: the reason of a failure in *error. The prefix and the pieces
// past it that the flush covered are reported (when they changed): the record never names bytes that
// are not on disk.
bool PieceFetch::Impl::makeDurableAtEnd(qint64 ask, QString *error)
{
    m_covered = qMax(m_covered, ask);
    while (!m_flushMarks.empty() && m_flushMarks.front().ask <= ask) {
        m_durable = qMax(m_durable, m_flushMarks.front().prefix);
        m_durableRanges = m_flushMarks.front().ranges;
        m_flushMarks.pop_front();
    }
    CheckedPieces beyond;
    for (auto it = m_completeAhead.begin(); it != m_completeAhead.end();) {
        const CheckedPiece &piece = it->second.first;
        if (piece.end <= m_durable) {
            it = m_completeAhead.erase(it);
            continue;
        }
        if (it->second.second <= ask) {
            // Pieces that touch are one run of the record.
            if (!beyond.empty() && beyond.back().end == piece.start) {
                beyond.back().end = piece.end;
                beyond.back().ranges += piece.ranges;
            } else {
                beyond.push_back(piece);
            }
        }
        ++it;
    }
    if (m_durable == m_reportedDurable && beyond == m_reportedBeyond)
        return true;
    qCDebug(lcFetch, "durable %lld and %d pieces past it", m_durable, int(beyond.size()));
    m_reportedDurable = m_durable;
    m_reportedBeyond = beyond;
    return !m_events.durable || m_events.durable(m_durable, m_durableRanges, m_reportedBeyond, error);
}

void PieceFetch::Impl::checkEnd(bool grew)
{
    if (m_durable >= m_target.to)
        finish(End::Done, {});
    else if (!m_failure.isEmpty() && m_durable >= m_end)
        finish(End::Failed, m_failure, m_failureCause);
    else if (grew || m_stopAskedMs >= 0)
        stopping();
}

// A fetch that ends before the whole blob is in: what is complete (the prefix, and every piece past it)
// is made durable here (the thread that did so has ended), and what lies past the last complete
// piece, which may have gaps, is cut off.
void PieceFetch::Impl::closeFile()
{
    const bool pending = m_complete > m_durable
        || std::any_of(m_completeAhead.begin(), m_completeAhead.end(),
                       [this](const auto &entry) { return entry.second.second > m_covered; });
    if (pending) {
        const qint64 ask = markFlush();
        QString error;
        int osError = 0;
        errno = 0;
        const bool ok = syncToDisk(m_partial, &error, &osError);
        if ((!ok || !makeDurableAtEnd(ask, &error)) && m_result.end != End::Failed) {
            m_result = Result();
            m_result.end = End::Failed;
            m_result.error = error;
            m_result.cause = localFailure(ok ? errno : osError);
        }
    }
    const qint64 kept = m_reportedBeyond.empty() ? m_durable : qMax(m_durable, m_reportedBeyond.back().end);
    if (m_partial.size() > kept)
        m_partial.resize(kept);
}

} // namespace download
