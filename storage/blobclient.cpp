/*
 * Reads a blob's properties and byte ranges over HTTP, with retries. getProperties sends a HEAD
 * request and checks the size before anything else is taken from the answer. getRange checks its
 * arguments and builds one request, which fetchRange sends and whose answer it holds against the
 * range asked for. The ETag from getProperties can be given to getRange as ifMatch, which ties the
 * ranges of one download to one version of the blob.
 */
#include "storage/blobclient.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>

#include "storage/httpexchange.h"
#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

namespace storage {

using detail::HttpAnswer;

BlobClient::BlobClient(const BlobLink &link) : m_link(link), m_nam(detail::makeNetworkAccess()) {}

BlobClient::~BlobClient() = default;

BlobProperties BlobClient::getProperties()
{
    const QString what = QStringLiteral("Get Blob Properties of %1").arg(detail::describe(m_link.url));
    const HttpAnswer answer = detail::exchangeRetrying(*m_nam, detail::makeRequest(m_link.url), "HEAD", what);

    BlobProperties properties;
    bool sizeOk = false;
    // An empty or non-numeric value leaves sizeOk false, so it is not mistaken for a blob of 0
    // bytes.
    properties.size = answer.header("Content-Length").trimmed().toLongLong(&sizeOk);
    if (!sizeOk || properties.size < 0)
        throw StorageError(what + QStringLiteral(" failed: the answer has no valid Content-Length"));
    if (properties.size > kLargestBlobSize) {
        throw StorageError(what + QStringLiteral(" failed: the service claims %1 bytes, more than any blob can hold")
                                      .arg(properties.size));
    }
    readVersionHeaders([&](const QByteArray &name) { return answer.header(name); }, properties);
    return properties;
}

// Takes the header lookup as a function, so it does not depend on the type that holds the answer.
void readVersionHeaders(const std::function<QByteArray(const QByteArray &)> &header, BlobProperties &properties)
{
    const QByteArray md5 = QByteArray::fromBase64(header("Content-MD5").trimmed());
    // An MD5 digest is 16 bytes; a value that decodes to any other length leaves contentMd5 as it
    // was.
    if (md5.size() == 16)
        properties.contentMd5 = md5;
    properties.etag = header("ETag");
    properties.lastModified = detail::parseHttpDate(header("Last-Modified"));
}

QByteArray BlobClient::getRange(qint64 offset, qint64 length, const QByteArray &ifMatch)
{
    const QString what = QStringLiteral("Get Blob of %1 (bytes %2 to %3)")
                             .arg(detail::describe(m_link.url), QString::number(offset), QString::number(offset + length - 1));
    if (offset < 0 || length < 0 || offset > kLargestBlobSize || length > kLargestBlobSize)
        throw StorageError(what + QStringLiteral(" failed: invalid range"));
    // An empty range cannot be written with an inclusive end: offset 100 would give
    // "bytes=100-99". So no request is sent.
    if (length == 0)
        return {};

    QNetworkRequest request = detail::makeRequest(m_link.url);
    // The last position is inclusive: offset 1024 and length 512 give "bytes=1024-1535".
    request.setRawHeader("x-ms-range", QStringLiteral("bytes=%1-%2").arg(offset).arg(offset + length - 1).toLatin1());
    // Under this condition a blob that has changed since is answered with 412, not with bytes of
    // the newer version.
    if (!ifMatch.isEmpty())
        request.setRawHeader("If-Match", ifMatch);
    return detail::withRetries(RetryPolicy::standard(), [&] { return fetchRange(request, offset, length, what); });
}

// One attempt at the range. The result may be shorter than length, or empty, when the blob ends
// first, so callers must go by its size.
QByteArray BlobClient::fetchRange(const QNetworkRequest &request, qint64 offset, qint64 length, const QString &what)
{
    const HttpAnswer answer = detail::exchange(*m_nam, request, "GET", what, {}, length);

    // A range that starts at or past the end: 416, or (some emulators) 206 with nothing in it.
    if (answer.status == 416)
        return {};
    if (answer.status == 200) {
        // The whole blob came back: the service ignored the range.
        return answer.body.mid(offset, length);
    }
    if (answer.status != 206)
        detail::throwServiceError(answer, what);
    if (answer.body.isEmpty())
        return {};

    // "bytes first-last/total": the answer must hold what was asked for, from where it was asked.
    static const QRegularExpression contentRange(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto m = contentRange.match(QString::fromLatin1(answer.header("Content-Range").trimmed()));
    if (!m.hasMatch())
        throw StorageError(what + QStringLiteral(" failed: the answer has no valid Content-Range"));
    const qint64 first = m.captured(1).toLongLong();
    const qint64 last = m.captured(2).toLongLong();
    // The range must start at the offset, match the body's size and not exceed the request. For
    // offset 100 and length 50, "bytes 100-119/120" with 20 bytes passes as the blob's tail;
    // "bytes 90-139/200" fails on its start.
    if (first != offset || last < first || last - first + 1 != answer.body.size() || answer.body.size() > length) {
        throw StorageError(what + QStringLiteral(" failed: the service sent bytes %1 to %2 (%3 bytes)")
                                      .arg(first).arg(last).arg(answer.body.size()));
    }
    return answer.body;
}

} // namespace storage
