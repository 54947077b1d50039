#include "download/builtin/piecefetchimpl.h"

#include <algorithm>
#include <atomic>
#include <QEventLoop>
#include <QTimer>

namespace download {

namespace {

// What one read from a request takes at most before it is written.
constexpr qint64 kReadSize = 256 * 1024;

std::atomic<bool> g_rangeChecks{true};

// After a stop is asked for, the requests in flight get this long to bring the rest of their pieces (no
// new one goes out): a piece counts only whole, and on a slow link most of what is in flight is a
// second or so from whole.
constexpr qint64 kStopGraceMs = 1000;

// The longest piece: what the service sends an MD5 with.
qint64 longestPiece(qint64 pieceSize)
{
    return rangeChecks() ? qMin(pieceSize, kLargestCheckedRange) : pieceSize;
}

} // namespace

void setRangeChecksForBenchmark(bool on)
{
    g_rangeChecks = on;
}

bool rangeChecks()
{
    return g_rangeChecks;
}

PieceFetch::Impl::Impl(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget,
                       const FetchTuning &tuning)
    : m_target(target), m_partial(partial), m_lanes(lanes), m_budget(budget), m_tuning(tuning),
      m_policy(storage::RetryPolicy::standard()),
      m_pacer(tuning.startConnections, LinkPacer::streamingCap(tuning.startConnections, tuning.connections),
              qMin(tuning.smallestPiece, longestPiece(tuning.pieceSize)), longestPiece(tuning.pieceSize)),
      m_durable(target.from), m_complete(target.from), m_received(target.from), m_arrived(target.from), m_nextStart(target.from),
      m_end(target.to)
{
    m_clock.start();
    m_tuning.connections = qMax(1, m_tuning.connections);
    // The service sends the MD5 of a range of at most this many bytes.
    m_tuning.pieceSize = longestPiece(m_tuning.pieceSize);
    m_laneBusy.assign(size_t(m_tuning.connections), false);
    m_buffer.resize(kReadSize);
    // What an earlier run kept past the prefix counts as received and checked, and is not asked for.
    qint64 reached = m_nextStart;
    for (const CheckedPiece &k : target.kept) {
        if (k.start < reached || k.end <= k.start || k.end > m_end)
            continue;
        m_kept.push_back(k);
        m_completeAhead[k.start] = {k, 0};
        m_received += k.end - k.start;
        m_rangesChecked += k.ranges;
        reached = k.end;
    }
}

PieceFetch::Impl::~Impl() { cancelAll(); }

PieceFetch::Result PieceFetch::Impl::run(const Events &events)
{
    m_events = events;
    if (m_durable >= m_target.to)
        return {End::Done, {}, m_durable, 0, false, false, false, {}};
    QEventLoop loop;
    m_loop = &loop;
    QTimer timer;
    timer.setInterval(qMax(1, m_tuning.stopCheckMs));
    QObject::connect(&timer, &QTimer::timeout, &loop, [this] { poll(); });
    timer.start();
    QTimer::singleShot(0, &loop, [this] {
        takeKept();
        advancePrefix(false);
        if (m_finished)
            return;
        adoptAskedAhead();
        warmLanes();
        launch();
    });
    if (!m_finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (m_sync) {
        m_sync->finish();
        m_sync.reset();
    }
    m_loop = nullptr;
    if (m_result.end != End::Done) {
        // What the piece at the prefix brought before the end is kept too.
        advancePrefix(true);
        closeFile();
    }
    cancelAll();
    m_result.prefix = m_durable;
    m_result.rangesChecked = m_rangesChecked;
    m_result.uncheckedRange = m_uncheckedRange;
    m_result.rangeMismatch = m_result.end == End::Failed && m_rangeMismatch && m_result.error == m_failure;
    return m_result;
}

// The lanes that more requests would take once the count grows are opened now, while the first
// requests wait for their answers: on a long round trip, a request on a fresh connection waits twice as
// long, and the count can only grow as fast as the added requests bring their first bytes.
void PieceFetch::Impl::warmLanes()
{
    const qint64 piece = m_pacer.pieceLength(m_end - m_nextStart);
    const qint64 pieces = piece > 0 ? (m_end - m_nextStart) / piece : 0;
    const int useful = int(qMin<qint64>(m_tuning.connections, pieces));
    for (int lane = m_pacer.target(); lane < useful; ++lane) {
        if (!m_laneBusy[size_t(lane)])
            m_lanes.warm(lane, m_target.url);
    }
}

void PieceFetch::Impl::poll()
{
    if (m_finished)
        return;
    if (stopping())
        return;
    int streaming = 0;
    for (const Piece &p : m_pieces) {
        for (const Request &r : p.requests)
            streaming += r.firstByteMs >= 0 ? 1 : 0;
    }
    m_pacer.tick(m_clock.elapsed(), m_arrived, m_inFlight, streaming, m_starved);
    m_starved = false;
    abandonStalled();
    launch();   // connections freed by other files of the transfer, more allowed, slow pieces
}

// Whether the caller asked the fetch to stop. Then it ends once the requests in flight have brought their
// pieces, or after kStopGraceMs, whichever comes first.
bool PieceFetch::Impl::stopping()
{
    const bool asked = m_events.stop && m_events.stop();
    if (!asked && m_stopAskedMs < 0)
        return false;
    if (m_stopAskedMs < 0)
        m_stopAskedMs = m_clock.elapsed();
    if (m_inFlight == 0 || m_clock.elapsed() - m_stopAskedMs >= kStopGraceMs || (m_events.stopNow && m_events.stopNow()))
        finish(End::Stopped, {});
    return true;
}

void PieceFetch::Impl::finish(End end, const QString &error, const FailureCause &cause)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result = Result();
    m_result.end = end;
    m_result.error = error;
    m_result.cause = cause;
    m_result.serviceBusy = end == End::Failed && m_failureBusy;
    for (Piece &p : m_pieces)
        dropRequests(p, true);
    m_budget.stopWaiting(m_waitingForBudget);
    if (m_loop)
        m_loop->quit();
}

PieceFetch::PieceFetch(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget,
                       const FetchTuning &tuning)
    : d(std::make_unique<Impl>(target, partial, lanes, budget, tuning))
{
}

PieceFetch::~PieceFetch() = default;

PieceFetch::Result PieceFetch::run(const Events &events)
{
    return d->run(events);
}

} // namespace download
