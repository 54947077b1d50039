#include "download/piecefetch.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include "download/filewrite.h"
#include "storage/httpexchange.h"
#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace download {

FetchTuning defaultFetchTuning()
{
    // Chosen with bench/chunked (--sweep) on an emulated wide-area link (40 ms round trip, 100 Mbit/s
    // per connection, 800 Mbit/s in all) in front of the Blob emulator, 256 MiB; the link's own ceiling
    // (16 plain parallel GETs) was 2.8 s:
    // - connections: one connection is capped far below the link, so only several fill it; 8 would
    //   if every request streamed without a pause, but each piece waits a round trip (and the service's
    //   own time) for its first byte. 10 kept the link full through those gaps (3.2 s); 12 to 24 were
    //   no faster, only more requests for the service to serve and more memory.
    // - pieceSize: every request costs the service time of its own: 8 MiB pieces took 2.8 to 3.6 s
    //   where 4 MiB took 4 to 5.7 s and 2 MiB 3.6 s or more (the same pattern with plain requests).
    // - aheadBytes: pieces run side by side, so the ones behind the piece at the prefix fill memory
    //   while it completes; started at staggered sizes (3.2 s against 3.5 s without, and less memory)
    //   they hold about half their size each on average. 40 MiB is room for that at 10 connections
    //   (peak 60 to 70 MiB for the whole process); it bounds the memory whatever the file's size.
    return FetchTuning{};
}

bool FetchBudget::tryTake(int held, bool &waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int othersWaiting = m_waiting - (waiting ? 1 : 0);
    if (m_connections > 0 && (held == 0 || othersWaiting == 0)) {
        --m_connections;
        if (waiting) {
            --m_waiting;
            waiting = false;
        }
        return true;
    }
    if (held == 0 && !waiting) {
        ++m_waiting;
        waiting = true;
    }
    return false;
}

void FetchBudget::giveConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connections;
}

void FetchBudget::stopWaiting(bool &waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (waiting) {
        --m_waiting;
        waiting = false;
    }
}

qint64 FetchBudget::takeBytes(qint64 wanted, bool force)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 granted = force ? wanted : qBound<qint64>(0, m_bytes, wanted);
    m_bytes -= granted;
    return granted;
}

void FetchBudget::giveBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes += bytes;
}

FetchLanes::FetchLanes() = default;
FetchLanes::~FetchLanes() = default;

QNetworkAccessManager &FetchLanes::lane(int i)
{
    while (int(m_lanes.size()) <= i)
        m_lanes.push_back(storage::detail::makeNetworkAccess());
    return *m_lanes[size_t(i)];
}

namespace {

constexpr qint64 kLargestErrorBody = 64 * 1024;
// What the network layer of one request reads ahead of us: also the most a finished request may still
// bring in past the memory budget.
constexpr qint64 kReadAhead = 512 * 1024;
constexpr qint64 kSmallestStagger = 64 * 1024;
constexpr qint64 kWriteBatch = 1024 * 1024;

// A failed request of a piece.
struct PieceFailure {
    QString text;
    bool transient = false;
    QByteArray retryAfter;
};

// Whether a failed piece is asked for again, and after how long: nothing when it is not.
std::optional<std::chrono::milliseconds> retryDelay(const storage::RetryPolicy &policy, const PieceFailure &failure,
                                                    int attemptsMade)
{
    if (!failure.transient || attemptsMade >= policy.attempts)
        return std::nullopt;
    return policy.delayBefore(attemptsMade + 1, failure.retryAfter);
}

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

class PieceFetch::Impl {
public:
    struct Piece {
        qint64 start = 0;
        qint64 end = 0;
        qint64 got = 0;        // bytes of it received, from start on
        qint64 written = 0;    // bytes of it in the file
        QByteArray data;       // received, not yet written: [start + written, start + got)
        qint64 budgeted = 0;   // bytes of data taken from the memory budget
        QNetworkReply *reply = nullptr;
        int lane = -1;
        int attempts = 0;
        bool waitingForRetry = false;
        qint64 lastMoveMs = 0;   // when its request last brought a byte, or was held back by us
        // The answer of the request in flight.
        bool answerChecked = false;
        int status = 0;
        QByteArray errorBody;

        qint64 length() const { return end - start; }
        bool complete() const { return got == length(); }
        bool idle() const { return !reply && !waitingForRetry && !complete(); }
    };

    Impl(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget, const FetchTuning &tuning)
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

    ~Impl() { cancelAll(); }

    Result run(const std::function<void(qint64)> &written, const std::function<bool()> &stop)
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

private:
    QString describeRange(qint64 first, qint64 end) const
    {
        return QStringLiteral("Get Blob of %1 (bytes %2 to %3)")
            .arg(storage::detail::describe(m_target.url)).arg(first).arg(end - 1);
    }

    void finish(End end, const QString &error)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_result = {end, error};
        abortRequests();
        if (m_loop)
            m_loop->quit();
    }

    // Requests in flight are cancelled; their connections go back.
    void abortRequests()
    {
        for (Piece &p : m_pieces) {
            if (p.reply)
                release(p, true);
        }
        m_budget.stopWaiting(m_waitingForBudget);
    }

    // The end of the fetch: what arrived and was not written is dropped.
    void cancelAll()
    {
        abortRequests();
        for (Piece &p : m_pieces)
            m_budget.giveBytes(p.budgeted);
        m_pieces.clear();
    }

    void release(Piece &p, bool abort)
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

    Piece *idlePiece()
    {
        for (Piece &p : m_pieces) {
            if (p.idle())
                return &p;
        }
        return nullptr;
    }
    bool roomForNewPiece() const
    {
        return m_nextStart < m_end && int(m_pieces.size()) < 2 * m_tuning.connections;
    }

    // A piece that waits for another attempt, else a new one (roomForNewPiece() must hold).
    Piece *nextPiece()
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

    void launch()
    {
        while (!m_finished && m_inFlight < m_tuning.connections && (idlePiece() || roomForNewPiece())) {
            // A fetch that holds no connection and finds none waits its turn; the poll asks again.
            if (!m_budget.tryTake(m_inFlight, m_waitingForBudget))
                return;
            send(*nextPiece());
        }
    }

    void send(Piece &p)
    {
        int lane = 0;
        while (m_laneBusy[size_t(lane)])
            ++lane;
        m_laneBusy[size_t(lane)] = true;
        ++m_inFlight;
        ++p.attempts;
        p.lane = lane;
        p.answerChecked = false;
        p.status = 0;
        p.errorBody.clear();
        p.lastMoveMs = m_clock.elapsed();

        QNetworkRequest request = storage::detail::makeRequest(m_target.url);
        const qint64 first = p.start + p.got;
        request.setRawHeader("x-ms-range", QStringLiteral("bytes=%1-%2").arg(first).arg(p.end - 1).toLatin1());
        if (!m_target.etag.isEmpty())
            request.setRawHeader("If-Match", m_target.etag);
        QNetworkReply *reply = m_lanes.lane(lane).get(request);
        // The network layer reads no further ahead than this while the bytes are not taken from it; a
        // piece held back for memory thus holds back its connection.
        reply->setReadBufferSize(kReadAhead);
        p.reply = reply;
        const qint64 start = p.start;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, start] { arrived(start); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, start] { ended(start); });
    }

    Piece *pieceAt(qint64 start)
    {
        for (Piece &p : m_pieces) {
            if (p.start == start)
                return &p;
        }
        return nullptr;
    }

    // The answer's head: a 206 holding exactly the bytes asked for, or an error status whose body is kept
    // for its text.
    bool checkAnswer(Piece &p)
    {
        if (p.answerChecked)
            return true;
        p.answerChecked = true;
        QNetworkReply *reply = p.reply;
        p.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (p.status == 0 || p.status >= 300)
            return true;   // judged when it ends
        const qint64 first = p.start + p.got;
        const QString what = describeRange(first, p.end);
        if (p.status != 206) {
            failPiece(p, {what + QStringLiteral(" failed: the service answered HTTP %1 instead of sending the range")
                                     .arg(p.status), false, {}});
            return false;
        }
        static const QRegularExpression contentRange(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
        const auto m = contentRange.match(QString::fromLatin1(reply->rawHeader("Content-Range").trimmed()));
        if (!m.hasMatch() || m.captured(1).toLongLong() != first || m.captured(2).toLongLong() != p.end - 1) {
            failPiece(p, {what + QStringLiteral(" failed: the answer's Content-Range \"%1\" is not the range asked for")
                                     .arg(QString::fromLatin1(reply->rawHeader("Content-Range"))), false, {}});
            return false;
        }
        return true;
    }

    // Takes what the piece's request brought: all of it for the piece at the prefix (it goes to the file),
    // else what the memory budget allows (all of it once the request has ended). False when the piece
    // failed meanwhile.
    bool take(Piece &p, bool ended)
    {
        if (!checkAnswer(p))
            return false;
        QNetworkReply *reply = p.reply;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return true;
        if (p.status != 206) {
            const qint64 room = qMax<qint64>(0, kLargestErrorBody - p.errorBody.size());
            p.errorBody += reply->read(qMin(room, available));
            reply->skip(reply->bytesAvailable());
            return true;
        }
        if (p.got + available > p.length()) {
            failPiece(p, {describeRange(p.start + p.got, p.end)
                              + QStringLiteral(" failed: the service sent more bytes than were asked for"), false, {}});
            return false;
        }
        const bool atPrefix = &m_pieces.front() == &p;
        const qint64 n = atPrefix ? available : m_budget.takeBytes(available, ended);
        p.lastMoveMs = m_clock.elapsed();
        if (n <= 0)
            return true;
        if (!atPrefix)
            p.budgeted += n;
        const qsizetype old = p.data.size();
        p.data.resize(old + n);
        const qint64 got = qMax<qint64>(0, reply->read(p.data.data() + old, n));
        p.data.resize(old + got);
        p.got += got;
        return true;
    }

    void arrived(qint64 start)
    {
        Piece *p = pieceAt(start);
        if (!p || !p->reply || m_finished || !take(*p, false))
            return;
        if (&m_pieces.front() == p)
            writeReady();
    }

    // A request that brought nothing for the policy's stall timeout, while nothing of it waited for us
    // to take it (a piece held back for memory is not stalled), is given up and asked for again.
    // (Qt's own transfer timeout cannot tell the two apart.)
    void abandonStalled()
    {
        const qint64 now = m_clock.elapsed();
        std::vector<qint64> stalled;
        for (Piece &p : m_pieces) {
            if (!p.reply)
                continue;
            if (p.reply->bytesAvailable() > 0)
                p.lastMoveMs = now;
            else if (now - p.lastMoveMs >= qint64(m_policy.stallTimeout.count()))
                stalled.push_back(p.start);
        }
        for (qint64 start : stalled) {
            Piece *p = pieceAt(start);
            if (m_finished || !p || !p->reply)
                continue;
            failPiece(*p, {QStringLiteral("%1 failed: could not get an answer from %2: nothing arrived for %3 s")
                               .arg(describeRange(p->start + p->got, p->end), storage::detail::describe(m_target.url))
                               .arg(m_policy.stallTimeout.count() / 1000.0),
                           true, {}});
        }
    }

    // After memory was freed: the pieces held back take what waits for them, in order.
    void drain()
    {
        for (size_t i = 1; i < m_pieces.size() && !m_finished; ++i) {
            Piece &p = m_pieces[i];
            if (p.reply && p.reply->bytesAvailable() > 0 && !take(p, false))
                return;
        }
    }

    void ended(qint64 start)
    {
        Piece *p = pieceAt(start);
        if (!p || !p->reply || m_finished || !take(*p, true) || m_finished || !p->reply)
            return;
        QNetworkReply *reply = p->reply;
        const QString what = describeRange(p->start + p->got, p->end);
        if (p->status >= 300) {
            storage::detail::HttpAnswer answer;
            answer.status = p->status;
            answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
            answer.headers = reply->rawHeaderPairs();
            answer.body = p->errorBody;
            QString text;
            try {
                storage::detail::throwServiceError(answer, what);
            } catch (const storage::StorageError &e) {
                text = e.text();
            }
            failPiece(*p, {text, storage::RetryPolicy::isTransientStatus(answer.status), reply->rawHeader("Retry-After")});
            return;
        }
        if (reply->error() != QNetworkReply::NoError || p->status == 0) {
            const QNetworkReply::NetworkError error = reply->error();
            failPiece(*p, {QStringLiteral("%1 failed: could not get an answer from %2: %3")
                               .arg(what, storage::detail::describe(m_target.url), reply->errorString()),
                           error == QNetworkReply::NoError || storage::RetryPolicy::isTransient(error), {}});
            return;
        }
        if (!p->complete()) {
            failPiece(*p, {what + QStringLiteral(" failed: the answer ended after %1 of %2 bytes").arg(p->got).arg(p->length()),
                           true, {}});
            return;
        }
        release(*p, false);
        writeReady();
        launch();
    }

    // A request of a piece failed: asked for again after a while, or the end of the fetch.
    void failPiece(Piece &p, const PieceFailure &failure)
    {
        if (p.reply)
            release(p, true);
        const std::optional<std::chrono::milliseconds> delay = retryDelay(m_policy, failure, p.attempts);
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
    void failAt(qint64 start, const QString &text)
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

    // Appends what is at the written prefix: the bytes of the piece there, and every whole piece after it.
    // After each append the caller hears of it and may stop the fetch. (The caller may process events
    // meanwhile; an append asked for then is made by the loop below, not within it.)
    void writeReady()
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
                    head.written += n;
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
    bool afterAppend()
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

    Target m_target;
    QFile &m_partial;
    FetchLanes &m_lanes;
    FetchBudget &m_budget;
    FetchTuning m_tuning;
    storage::RetryPolicy m_policy;
    qint64 m_written;      // the partial file's length
    qint64 m_nextStart;    // the first byte not yet in a piece
    qint64 m_end;          // the end of what is fetched: the blob's, or where a piece failed for good
    QString m_failure;     // why a piece failed for good
    std::deque<Piece> m_pieces;   // from the piece at the written prefix on
    std::vector<bool> m_laneBusy;
    int m_inFlight = 0;
    QElapsedTimer m_clock;
    int m_made = 0;        // pieces made so far
    bool m_stagger = false;
    bool m_waitingForBudget = false;
    bool m_finished = false;
    bool m_writing = false;      // within writeReady()
    bool m_writeAgain = false;   // writeReady() was asked for meanwhile
    Result m_result;
    QEventLoop *m_loop = nullptr;
    std::function<void(qint64)> m_onWritten;
    std::function<bool()> m_stop;
};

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
