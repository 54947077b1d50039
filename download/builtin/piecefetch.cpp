#include "download/builtin/piecefetchimpl.h"

#include <mutex>
#include <QEventLoop>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace download {

namespace {

// The bytes of pieces are held in large buffers, made and freed on several threads. glibc's malloc
// raises its mmap threshold whenever such a buffer is freed, after which the next ones come from the
// heap and are not given back to the system: resident memory then grows far past what is in use (twice
// as much in measurements). A fixed threshold keeps large buffers mapped, and returned when freed.
void keepLargeBuffersMapped()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); });
#endif
}

} // namespace

PieceFetch::Impl::Impl(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget,
                       const FetchTuning &tuning)
    : m_target(target), m_partial(partial), m_lanes(lanes), m_budget(budget), m_tuning(tuning),
      m_written(target.from), m_nextStart(target.from), m_end(target.to)
{
    keepLargeBuffersMapped();
    m_clock.start();
    m_policy = storage::RetryPolicy::standard();
    m_tuning.connections = qMax(1, m_tuning.connections);
    m_tuning.pieceSize = qMax<qint64>(1, m_tuning.pieceSize);
    m_laneBusy.assign(size_t(m_tuning.connections), false);
    // A fetch long enough for several rounds of pieces starts them at staggered sizes, so that they
    // finish one after the other rather than all at once: then few bytes wait in memory for the
    // piece at the prefix, and the connections never all wait for their next first byte together.
    m_stagger = target.to - target.from > 2 * m_tuning.connections * m_tuning.pieceSize;
}

PieceFetch::Impl::~Impl() { cancelAll(); }

PieceFetch::Result PieceFetch::Impl::run(const std::function<void(qint64)> &written, const std::function<bool()> &stop)
{
    m_onWritten = written;
    m_stop = stop;
    if (m_written >= m_target.to)
        return {End::Done, {}};
    QEventLoop loop;
    m_loop = &loop;
    QTimer poll;
    poll.setInterval(qMax(1, m_tuning.stopCheckMs));
    QObject::connect(&poll, &QTimer::timeout, &loop, [this] {
        if (!m_finished && m_stop && m_stop()) {
            finish(End::Stopped, {});
            return;
        }
        drain();      // memory freed by other files of the transfer
        launch();     // connections freed by them
        abandonStalled();
    });
    poll.start();
    QTimer::singleShot(0, &loop, [this] { launch(); });
    if (!m_finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_loop = nullptr;
    cancelAll();
    return m_result;
}

void PieceFetch::Impl::finish(End end, const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result = {end, error};
    abortRequests();
    if (m_loop)
        m_loop->quit();
}

PieceFetch::PieceFetch(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget,
                       const FetchTuning &tuning)
    : d(std::make_unique<Impl>(target, partial, lanes, budget, tuning))
{
}

PieceFetch::~PieceFetch() = default;

PieceFetch::Result PieceFetch::run(const std::function<void(qint64)> &written, const std::function<bool()> &stop)
{
    return d->run(written, stop);
}

} // namespace download
