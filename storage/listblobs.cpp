#include "storage/blobclient.h"

#include <unordered_set>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>

#include "storage/httpexchange.h"
#include "storage/listingstream.h"
#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

namespace storage {

namespace {

// Entries are handed over in batches of at most this many, while the page is still coming in.
constexpr int kBatch = 500;
constexpr qint64 kErrorBodyLimit = 1024 * 1024;
constexpr qint64 kReadStep = 256 * 1024;
constexpr qint64 kReplyReadAhead = 2 * 1024 * 1024;

// The container's own URL inside a link to it or to something in it. Path-style links (emulators) carry
// the account as the first segment, so the container is found by name rather than by position.
QUrl containerUrl(const QUrl &link, const QString &container)
{
    const QStringList segments = link.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    QStringList kept;
    for (const QString &segment : segments) {
        kept << segment;
        if (!segment.isEmpty() && segment == container) {
            QUrl url = link.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
            url.setPath(kept.join(QLatin1Char('/')), QUrl::DecodedMode);
            return url;
        }
    }
    throw StorageError(QStringLiteral("List Blobs failed: the link %1 does not name the container \"%2\"")
                           .arg(detail::describe(link), container));
}

// A continuation marker, kept only as a hash: the markers of a long listing take little room.
quint64 markerKey(const QString &marker)
{
    const QByteArray digest = QCryptographicHash::hash(marker.toUtf8(), QCryptographicHash::Md5);
    quint64 key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | quint8(digest[i]);
    return key;
}

// Waits until the reply has more bytes or has finished (the thread serves its own events meanwhile).
void waitForBytes(QNetworkReply &reply)
{
    QEventLoop loop;
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply.isFinished() && reply.bytesAvailable() == 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// One attempt at one page: its entries go to `stream` as they arrive. Returns the page's NextMarker.
// An error status is read whole (it is short) and thrown as the service's error.
// Once `goOn` is cleared (the taker wants no more), the request is abandoned and its connection closed.
QString readPage(QNetworkAccessManager &nam, const QUrl &url, detail::ListingStream &stream, const QString &what,
                 const bool &goOn)
{
    std::unique_ptr<QNetworkReply> reply(nam.get(detail::makeRequest(url)));
    reply->setReadBufferSize(kReplyReadAhead);
    while (!reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()
           && reply->bytesAvailable() == 0)
        waitForBytes(*reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool success = status >= 200 && status < 300;
    QByteArray errorBody;
    for (;;) {
        if (!goOn) {
            reply->abort();
            return {};
        }
        if (reply->bytesAvailable() > 0) {
            const QByteArray bytes = reply->read(kReadStep);
            if (success) {
                stream.feed(bytes);
            } else if (errorBody.size() < kErrorBodyLimit) {
                errorBody += bytes;
            }
            continue;
        }
        if (reply->isFinished())
            break;
        waitForBytes(*reply);
    }
    detail::HttpAnswer answer;
    answer.body = errorBody;
    detail::readReplyStatus(*reply, answer, what);
    if (!answer.ok())
        detail::throwServiceError(answer, what);
    return stream.finish();
}

} // namespace

void listBlobPages(const QUrl &containerLinkWithSas, const QString &container, const QString &prefix,
                   const std::function<bool(const QVector<BlobItem> &)> &onPage, int pageSize)
{
    const QUrl base = containerUrl(containerLinkWithSas, container);
    const QString sas = containerLinkWithSas.query(QUrl::FullyEncoded);
    const QString what = QStringLiteral("List Blobs of %1").arg(detail::describe(base));
    auto nam = detail::makeNetworkAccess();

    // A listing ends: every marker is new, and a run of empty pages is short.
    std::unordered_set<quint64> markersSeen;
    int emptyRun = 0;
    int pages = 0;
    bool goOn = true;
    QVector<BlobItem> batch;
    const auto handOver = [&] {
        if (!batch.isEmpty() && goOn)
            goOn = onPage(batch);
        batch.clear();
    };

    QString marker;
    do {
        QString query = sas;
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += QStringLiteral("restype=container&comp=list&include=metadata");
        if (!prefix.isEmpty())
            query += QStringLiteral("&prefix=") + QString::fromLatin1(QUrl::toPercentEncoding(prefix));
        if (pageSize > 0)
            query += QStringLiteral("&maxresults=%1").arg(pageSize);
        if (!marker.isEmpty())
            query += QStringLiteral("&marker=") + QString::fromLatin1(QUrl::toPercentEncoding(marker));
        QUrl url = base;
        url.setQuery(query, QUrl::StrictMode);

        // A page tried again after some of its entries were handed over goes on after them.
        qint64 handedOver = 0;
        qint64 entries = 0;
        QString next;
        try {
            next = detail::withRetries(RetryPolicy::standard(), [&] {
                detail::ListingStream stream([&](const BlobItem &item) {
                    ++handedOver;
                    batch << item;
                    if (batch.size() >= kBatch)
                        handOver();
                }, handedOver);
                const QString found = readPage(*nam, url, stream, what, goOn);
                entries = stream.entries();
                return found;
            });
        } catch (...) {
            // The entries read before the failure are the listing's all the same.
            handOver();
            throw;
        }
        handOver();
        if (!goOn)
            return;
        ++pages;
        emptyRun = entries == 0 ? emptyRun + 1 : 0;
        if (!next.isEmpty() && emptyRun >= kLongestEmptyRun) {
            throw StorageError(what + QStringLiteral(" failed: the service answered %1 empty pages in a row and "
                                                     "still gave a continuation marker").arg(emptyRun));
        }
        if (!next.isEmpty() && !markersSeen.insert(markerKey(next)).second) {
            throw StorageError(what + QStringLiteral(" failed: the service gave the continuation marker \"%1\" "
                                                     "again (page %2), so the listing would never end")
                                          .arg(next.left(80), QString::number(pages)));
        }
        marker = next;
    } while (!marker.isEmpty());
}

QVector<BlobItem> listBlobs(const QUrl &containerLinkWithSas, const QString &container, const QString &prefix,
                            int pageSize)
{
    QVector<BlobItem> all;
    listBlobPages(containerLinkWithSas, container, prefix, [&all](const QVector<BlobItem> &page) {
        all += page;
        return true;
    }, pageSize);
    return all;
}

} // namespace storage
