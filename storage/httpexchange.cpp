#include "storage/httpexchange.h"

#include <limits>
#include <QBuffer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QXmlStreamReader>

#include "storage/delegation.h"
#include "storage/proxy.h"
#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

namespace storage::detail {

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

std::unique_ptr<QNetworkAccessManager> makeNetworkAccess()
{
    auto nam = std::make_unique<QNetworkAccessManager>();
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    useProxies(*nam);
    return nam;
}

void setStallTimeout(QNetworkRequest &request)
{
    const qint64 stall = RetryPolicy::standard().stallTimeout.count();
    if (stall > 0)
        request.setTransferTimeout(int(qMin<qint64>(stall, std::numeric_limits<int>::max())));
}

QNetworkRequest makeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("x-ms-version", serviceVersion().toLatin1());
    // Setting Accept-Encoding ourselves also keeps the network layer from inflating gzip bodies, which
    // would change the bytes and lengths of a blob stored with a Content-Encoding.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 with kept-alive connections: what the storage endpoints speak.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    setStallTimeout(request);
    return request;
}

namespace {

constexpr qint64 kReplyReadAhead = 2 * 1024 * 1024;
// Room reserved for a body before it arrives: no more than this, whatever length the caller expects
// (a longer body still grows as it comes in).
constexpr qint64 kLargestReservation = 64 * 1024 * 1024;
// The longest body taken: for a range, its length; for an error answer to a range, this much; for any
// other answer (a listing page, an error text) kLargestOtherBody.
constexpr qint64 kErrorBodyLimit = 1024 * 1024;
constexpr qint64 kLargestOtherBody = 64 * 1024 * 1024;

bool isTransportError(QNetworkReply::NetworkError e)
{
    // Connection, TLS and proxy failures, and a broken HTTP exchange: there is no whole answer, even when
    // a status line arrived. (The other error values only mirror an HTTP error status.)
    return (e > QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied)
        || e == QNetworkReply::ProtocolFailure;
}

QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

// Code and message of a Blob service error body: <Error><Code>..</Code><Message>..</Message></Error>.
void readXmlError(const QByteArray &body, QString &code, QString &message)
{
    QXmlStreamReader xml(body);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Error"))
            continue;
        if (xml.name() == QLatin1String("Code"))
            code = xml.readElementText();
        else if (xml.name() == QLatin1String("Message"))
            message = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
}

// Code and message of a Data Lake error body: {"error":{"code":"..","message":".."}}.
void readJsonError(const QByteArray &body, QString &code, QString &message)
{
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject();
    code = error.value(QLatin1String("code")).toString();
    message = error.value(QLatin1String("message")).toString();
}

} // namespace

HttpAnswer exchange(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &verb,
                    const QString &what, const QByteArray &body, qint64 expectedBodySize)
{
    // The body's room is taken before anything else of this exchange is made: memory freed since the
    // previous body can then hold this one again, before smaller allocations split it up.
    HttpAnswer answer;
    if (expectedBodySize > 0)
        answer.body.reserve(qMin(expectedBodySize, kLargestReservation));

    QNetworkRequest sent = request;
    if (sent.transferTimeout() == 0)
        setStallTimeout(sent);

    QBuffer upload;
    upload.setData(body);
    upload.open(QIODevice::ReadOnly);
    // HEAD goes through head(): as a custom verb the answer's Content-Length would be awaited as a body.
    QNetworkReply *reply = verb == "HEAD" ? nam.head(sent)
                                          : nam.sendCustomRequest(sent, verb, body.isEmpty() ? nullptr : &upload);
    std::unique_ptr<QNetworkReply> owner(reply);
    // The network layer stops reading ahead once this much is waiting to be taken (the socket's own
    // buffer holds the rest), so a moment in which this thread is slow to take it cannot pile up a
    // second body's worth of memory next to the one being filled.
    reply->setReadBufferSize(kReplyReadAhead);

    // A body longer than the caller can want is refused as soon as it shows: by its announced length,
    // or by what arrives beyond the limit. Nothing here may throw: it runs inside the event loop.
    bool tooLong = false;
    // A success carries exactly what was asked for; an error's text is short.
    const auto bodyLimit = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (expectedBodySize > 0 && status >= 200 && status < 300)
            return expectedBodySize;
        return expectedBodySize > 0 ? kErrorBodyLimit : kLargestOtherBody;
    };
    const auto refuse = [&] {
        tooLong = true;
        reply->abort();
    };
    const auto checkAnnouncedLength = [&] {
        bool known = false;
        const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
        if (verb != "HEAD" && known && announced > bodyLimit() && !tooLong)
            refuse();
    };
    // Moves what the network layer holds into the answer's body, straight into its free room.
    const auto take = [&] {
        while (!tooLong) {
            const qint64 available = reply->bytesAvailable();
            if (available <= 0)
                return;
            const qsizetype old = answer.body.size();
            if (old + available > bodyLimit()) {
                refuse();
                return;
            }
            answer.body.resize(old + available);
            const qint64 got = reply->read(answer.body.data() + old, available);
            answer.body.resize(old + qMax<qint64>(got, 0));
            if (got <= 0)
                return;
        }
    };
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, checkAnnouncedLength);
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    take();

    if (tooLong) {
        throw StorageError(QStringLiteral("%1 failed: %2 sent more bytes than were asked for (more than %3)")
                               .arg(what, describe(request.url()), QString::number(bodyLimit())));
    }
    readReplyStatus(*reply, answer, what);
    // A connection closed before the announced length arrived can look like a whole answer.
    bool known = false;
    const qint64 announced = answer.header("Content-Length").trimmed().toLongLong(&known);
    if (verb != "HEAD" && known && answer.body.size() < announced) {
        throw StorageError(QStringLiteral("%1 failed: the connection to %2 closed after %3 of %4 bytes")
                               .arg(what, describe(request.url()), QString::number(answer.body.size()), QString::number(announced)))
            .markBusy();
    }
    return answer;
}

void readReplyStatus(QNetworkReply &reply, HttpAnswer &answer, const QString &what)
{
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    answer.headers = reply.rawHeaderPairs();
    const QString from = describe(reply.request().url());
    if (answer.status == 0 || isTransportError(reply.error())) {
        const std::optional<ProxyFailure> atProxy = proxyFailure(reply.error(), reply.request().url(), reply.errorString());
        // A transfer timeout is what cancels a reply that its owner did not abort.
        const QString why = reply.error() == QNetworkReply::OperationCanceledError
            ? QStringLiteral("nothing received for %1 s").arg(double(reply.request().transferTimeout()) / 1000.0)
            : reply.errorString();
        StorageError error(!atProxy
                               ? QStringLiteral("%1 failed: could not get an answer from %2: %3").arg(what, from, why)
                               : QStringLiteral("%1 failed: could not reach %2: %3").arg(what, from, atProxy->text));
        error.markNoAnswer();
        if (atProxy ? atProxy->transient : RetryPolicy::isTransient(reply.error()))
            error.markTransient();
        throw error;
    }
}

HttpAnswer exchangeRetrying(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &verb,
                            const QString &what, const QByteArray &body)
{
    return withRetries(RetryPolicy::standard(), [&] {
        HttpAnswer answer = exchange(nam, request, verb, what, body);
        if (!answer.ok())
            throwServiceError(answer, what);
        return answer;
    });
}

void throwServiceError(const HttpAnswer &answer, const QString &what)
{
    QString code = QString::fromUtf8(answer.header("x-ms-error-code"));
    QString bodyCode;
    QString message;
    const QByteArray contentType = answer.header("Content-Type");
    if (contentType.contains("json"))
        readJsonError(answer.body, bodyCode, message);
    else if (!answer.body.isEmpty())
        readXmlError(answer.body, bodyCode, message);
    if (code.isEmpty())
        code = bodyCode;

    QString text = QStringLiteral("%1 failed: HTTP %2").arg(what, QString::number(answer.status));
    if (!answer.reason.isEmpty())
        text += QLatin1Char(' ') + QString::fromUtf8(answer.reason);
    if (!code.isEmpty())
        text += QStringLiteral(", ") + code;
    if (!message.isEmpty())
        text += QStringLiteral(": ") + oneLine(message);
    StorageError error(text, answer.status, code);
    error.setRetryAfter(answer.header("Retry-After"));
    error.setServiceDate(parseHttpDate(answer.header("Date")));
    throw error;
}

QDateTime parseHttpDate(const QByteArray &text)
{
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (at.isValid())
        at.setTimeSpec(Qt::UTC);
    return at;
}

QString describe(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

} // namespace storage::detail
