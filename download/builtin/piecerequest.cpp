#include "download/builtin/piecefetchimpl.h"

#include <algorithm>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include "download/builtin/fetchtrace.h"
#include "storage/httpexchange.h"
#include "storage/storageerror.h"

namespace download {

namespace {

constexpr qint64 kLargestErrorBody = 64 * 1024;
// What the network layer of one request reads ahead of us at most. Its bytes are taken as they come,
// so this bounds the memory of a request whatever the count of them.
constexpr qint64 kReadAhead = 256 * 1024;
// Under a rate limit a request takes this much at a time, and the requests whose bytes wait take
// their turns, so that each brings its share and none looks slow or stalled to the scheduling.
constexpr qint64 kPacedRead = 16 * 1024;
// Rounds of turns in one readHeld(), at most.
constexpr int kPacedRounds = 64;

// The least a request takes under the limit at once (a few bytes at a time would cost a turn each),
// and what it waits for when the limit holds it back: half the bucket at most, so that a timer that
// fires late loses nothing.
qint64 pacedLeast(const RatePacer &rate)
{
    return qMin(kPacedRead, qMax<qint64>(1, rate.burst() / 2));
}

} // namespace

QNetworkReply *requestRange(QNetworkAccessManager &access, const QUrl &url, qint64 from, qint64 end,
                            const QByteArray &etag)
{
    QNetworkRequest request = storage::detail::makeRequest(url);
    // Only our own stall rule judges a piece: Qt's would also cut one that is merely slow.
    request.setTransferTimeout(0);
    request.setRawHeader("x-ms-range", QStringLiteral("bytes=%1-%2").arg(from).arg(end - 1).toLatin1());
    // Every range comes with its MD5, checked before its bytes count (the service refuses a range
    // longer than kLargestCheckedRange with it).
    Q_ASSERT(end - from <= kLargestCheckedRange || !rangeChecks());
    if (rangeChecks())
        request.setRawHeader("x-ms-range-get-content-md5", "true");
    if (!etag.isEmpty())
        request.setRawHeader("If-Match", etag);
    QNetworkReply *reply = access.get(request);
    reply->setReadBufferSize(kReadAhead);
    return reply;
}

QString PieceFetch::Impl::describeRange(qint64 first, qint64 end) const
{
    return QStringLiteral("Get Blob of %1 (bytes %2 to %3)")
        .arg(storage::detail::describe(m_target.url), QString::number(first), QString::number(end - 1));
}

void PieceFetch::Impl::send(Piece &p)
{
    int lane = 0;
    while (m_laneBusy[size_t(lane)])
        ++lane;
    track(p, lane, requestRange(m_lanes.lane(lane), m_target.url, p.done, p.end, m_target.etag));
    qCDebug(lcFetch, "send %lld-%lld (%lld KiB) lane %d in flight %d target %d%s", p.done, p.end, (p.end - p.done) / 1024,
            lane, m_inFlight, m_pacer.target(), p.requests.size() > 1 ? " (second request)" : "");
}

// `reply`, on `lane`, becomes a request of `p` for the bytes from its first not yet written to its end.
PieceFetch::Impl::Request &PieceFetch::Impl::track(Piece &p, int lane, QNetworkReply *reply)
{
    m_laneBusy[size_t(lane)] = true;
    ++m_inFlight;
    Request r;
    r.reply = reply;
    r.lane = lane;
    r.from = p.done;
    r.to = p.end;
    r.pos = p.done;
    r.sentMs = m_clock.elapsed();
    r.lastMoveMs = r.sentMs;
    r.onData = QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { arrived(reply); });
    r.onEnd = QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { ended(reply); });
    p.requests.push_back(std::move(r));
    return p.requests.back();
}

// The answer's head: a 206 of the blob's version holding exactly the bytes asked for, with their MD5,
// or an error status whose body is kept for its text.
bool PieceFetch::Impl::checkAnswer(Piece &p, Request &r)
{
    if (r.answerChecked)
        return true;
    r.answerChecked = true;
    QNetworkReply *reply = r.reply;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r.status == 0 || r.status >= 300)
        return true;   // judged when it ends
    const QString what = describeRange(r.from, r.to);
    if (r.status != 206) {
        failRequest(p, r, {what + QStringLiteral(" failed: the service answered HTTP %1 instead of sending the range")
                                      .arg(r.status), false, {}, r.status});
        return false;
    }
    static const QRegularExpression contentRange(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto m = contentRange.match(QString::fromLatin1(reply->rawHeader("Content-Range").trimmed()));
    if (!m.hasMatch() || m.captured(1).toLongLong() != r.from || m.captured(2).toLongLong() != r.to - 1) {
        failRequest(p, r, {what + QStringLiteral(" failed: the answer's Content-Range \"%1\" is not the range asked for")
                                      .arg(QString::fromLatin1(reply->rawHeader("Content-Range"))), false, {}, r.status});
        return false;
    }
    // A service that ignores If-Match would otherwise mix the bytes of two versions in one file.
    const QByteArray etag = reply->rawHeader("ETag");
    if (!m_target.etag.isEmpty() && etag != m_target.etag) {
        failRequest(p, r, {what + QStringLiteral(" failed: the blob changed while it was being downloaded (the answer is "
                                                 "of ETag %1, the download of ETag %2)")
                                      .arg(QString::fromLatin1(etag.isEmpty() ? QByteArray("none") : etag),
                                           QString::fromLatin1(m_target.etag)), false, {}, r.status});
        return false;
    }
    // Without the range's MD5 its bytes could not be checked.
    r.expectedMd5 = QByteArray::fromBase64(reply->rawHeader("Content-MD5").trimmed());
    r.blobMd5 = QByteArray::fromBase64(reply->rawHeader("x-ms-blob-content-md5").trimmed());
    if (r.expectedMd5.size() != 16 && rangeChecks()) {
        failRequest(p, r, {what + QStringLiteral(" failed: the service sent no MD5 of the range, so its bytes could not be "
                                                 "checked"), false, {}, r.status});
        return false;
    }
    return true;
}

// Takes what the request brought and writes it. False when the request is over (failed, or its piece
// complete) or the fetch ended.
bool PieceFetch::Impl::take(Piece &p, Request &r)
{
    if (!checkAnswer(p, r))
        return false;
    QNetworkReply *reply = r.reply;
    if (r.status != 206) {
        const qint64 room = qMax<qint64>(0, kLargestErrorBody - r.errorBody.size());
        r.errorBody += reply->read(qMin(room, reply->bytesAvailable()));
        reply->skip(reply->bytesAvailable());
        return true;
    }
    // No more than the piece's bytes are taken: once they are all in, the piece is done, whatever its
    // answer still holds or does not end. Under a rate limit, one share at a time (readHeld() comes
    // back for the rest).
    RatePacer *const rate = m_budget.rate();
    while (reply->bytesAvailable() > 0) {
        qint64 wanted = std::min({qint64(m_buffer.size()), reply->bytesAvailable(), p.end - r.pos});
        if (rate && wanted > 0) {
            wanted = rate->take(qMin(wanted, kPacedRead), pacedLeast(*rate));
            if (wanted == 0) {
                holdBack(r);
                break;
            }
        }
        const qint64 n = reply->read(m_buffer.data(), wanted);
        if (n <= 0)
            break;
        if (rate)
            m_pacedBytes += n;
        if (r.firstByteMs < 0) {
            r.firstByteMs = m_clock.elapsed();
            // A request asked for ahead may have gone out, and brought its first bytes, before this fetch
            // began: its own times say what its round trip was.
            if (r.ahead && r.ahead->sent.load() > 0) {
                r.sentMs = r.ahead->sent.load() - m_clock.msecsSinceReference();
                if (r.ahead->firstBytes.load() > 0)
                    r.firstByteMs = qMax<qint64>(0, r.ahead->firstBytes.load() - m_clock.msecsSinceReference());
            }
            m_pacer.firstByte(r.sentMs, r.firstByteMs);
            qCDebug(lcFetch, "first byte %lld after %lld ms", r.from, r.firstByteMs - r.sentMs);
        }
        r.lastMoveMs = m_clock.elapsed();
        if (!write(p, r, m_buffer.constData(), n))
            return false;
        if (rate && reply->bytesAvailable() > 0) {
            holdBack(r);
            break;
        }
    }
    return true;
}

// The rate limit leaves bytes of `r` unread: its answer is moving, only held back by us (the stall rule
// must not give it up), and readHeld() comes back for them once the limit allows more.
void PieceFetch::Impl::holdBack(Request &r)
{
    r.lastMoveMs = m_clock.elapsed();
    if (m_readHeldSoon || !m_loop)
        return;
    m_readHeldSoon = true;
    RatePacer &rate = *m_budget.rate();
    const qint64 waitMs = rate.waitMs(pacedLeast(rate));
    QTimer::singleShot(int(qMin<qint64>(1000, waitMs)), m_loop, [this] { readHeld(); });
}

// The requests whose bytes wait for the rate limit take them in turns, a share each, for as long as the
// limit allows; the first to be served changes from one call to the next. An answer that ended while
// its last bytes waited is judged now.
void PieceFetch::Impl::readHeld()
{
    m_readHeldSoon = false;
    std::vector<QNetworkReply *> held;
    for (const Piece &p : m_pieces) {
        for (const Request &r : p.requests) {
            if (r.reply->bytesAvailable() > 0 || r.reply->isFinished())
                held.push_back(r.reply);
        }
    }
    if (held.empty())
        return;
    std::rotate(held.begin(), held.begin() + std::ptrdiff_t(m_heldTurn++ % held.size()), held.end());
    for (int round = 0; round < kPacedRounds && !m_finished; ++round) {
        const qint64 before = m_pacedBytes;
        for (QNetworkReply *reply : held) {
            Request *r = nullptr;
            if (m_finished)
                return;
            if (!pieceOf(reply, &r))
                continue;   // over meanwhile (complete, failed or cancelled)
            if (reply->isFinished())
                ended(reply);
            else
                arrived(reply);
        }
        if (m_pacedBytes == before)
            break;
    }
}

void PieceFetch::Impl::arrived(QNetworkReply *reply)
{
    Request *r = nullptr;
    Piece *p = pieceOf(reply, &r);
    if (p && !m_finished && take(*p, *r) && noteEnding(*p, *r))
        launch();
}

// A request that brought nothing for the policy's stall timeout is given up and asked for again.
void PieceFetch::Impl::abandonStalled()
{
    const qint64 now = m_clock.elapsed();
    const qint64 stall = qint64(m_policy.stallTimeout.count());
    if (stall <= 0)
        return;
    // Found first, then failed one by one: failing one may change the pieces (a retry, or the end).
    std::vector<QNetworkReply *> stalled;
    for (const Piece &p : m_pieces) {
        for (const Request &r : p.requests) {
            if (now - r.lastMoveMs >= stall) {
                stalled.push_back(r.reply);
                break;   // one a piece a round
            }
        }
    }
    for (QNetworkReply *reply : stalled) {
        Request *r = nullptr;
        Piece *p = pieceOf(reply, &r);
        if (!p || m_finished)
            continue;
        failRequest(*p, *r, {QStringLiteral("%1 failed: could not get an answer from %2: nothing arrived for %3 s")
                                 .arg(describeRange(r->pos, p->end), storage::detail::describe(m_target.url),
                                      QString::number(stall / 1000.0)),
                             true, {}, 0});
    }
}

void PieceFetch::Impl::ended(QNetworkReply *reply)
{
    Request *found = nullptr;
    Piece *piece = pieceOf(reply, &found);
    if (!piece || m_finished || !take(*piece, *found) || m_finished)
        return;
    Piece &p = *piece;
    Request &r = *found;
    if (r.status == 206 && reply->bytesAvailable() > 0)
        return;   // the rest of its bytes wait for the rate limit (readHeld() ends it)
    const QString what = describeRange(r.pos, p.end);
    if (r.status >= 300) {
        storage::detail::HttpAnswer answer;
        answer.status = r.status;
        answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        answer.headers = reply->rawHeaderPairs();
        answer.body = r.errorBody;
        QString text;
        QString errorCode;
        try {
            storage::detail::throwServiceError(answer, what);
        } catch (const storage::StorageError &e) {
            text = e.text();
            errorCode = e.errorCode();
        }
        failRequest(p, r, {text, storage::RetryPolicy::isTransientStatus(answer.status), reply->rawHeader("Retry-After"),
                           answer.status, false, errorCode});
        return;
    }
    if (reply->error() != QNetworkReply::NoError || r.status == 0) {
        const QNetworkReply::NetworkError error = reply->error();
        failRequest(p, r, {QStringLiteral("%1 failed: could not get an answer from %2: %3")
                               .arg(what, storage::detail::describe(m_target.url), reply->errorString()),
                           error == QNetworkReply::NoError || storage::RetryPolicy::isTransient(error), {}, 0,
                           error == QNetworkReply::NoError || storage::RetryPolicy::isBusy(error)});
        return;
    }
    failRequest(p, r, {what + QStringLiteral(" failed: the answer ended after %1 of %2 bytes").arg(r.pos - r.from).arg(p.end - r.from),
                       true, {}, 0, true});
}

} // namespace download
