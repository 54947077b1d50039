#include "download/builtin/piecefetchimpl.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include "storage/httpexchange.h"
#include "storage/storageerror.h"

namespace download {

namespace {

constexpr qint64 kLargestErrorBody = 64 * 1024;
// What the network layer of one request reads ahead of us: also the most a finished request may still
// bring in past the memory budget.
constexpr qint64 kReadAhead = 512 * 1024;

} // namespace

QString PieceFetch::Impl::describeRange(qint64 first, qint64 end) const
{
    return QStringLiteral("Get Blob of %1 (bytes %2 to %3)")
        .arg(storage::detail::describe(m_target.url)).arg(first).arg(end - 1);
}

void PieceFetch::Impl::send(Piece &p)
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

// The answer's head: a 206 holding exactly the bytes asked for, or an error status whose body is kept
// for its text.
bool PieceFetch::Impl::checkAnswer(Piece &p)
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
bool PieceFetch::Impl::take(Piece &p, bool ended)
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

void PieceFetch::Impl::arrived(qint64 start)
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
void PieceFetch::Impl::abandonStalled()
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

void PieceFetch::Impl::ended(qint64 start)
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

} // namespace download
