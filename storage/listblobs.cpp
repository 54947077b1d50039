#include "storage/blobclient.h"

#include <QNetworkAccessManager>
#include <QXmlStreamReader>

#include "storage/httpexchange.h"
#include "storage/storageerror.h"

namespace storage {

namespace {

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

struct Page {
    QVector<BlobItem> items;
    QString nextMarker;
};

// A listing gives an ETag as 0x8D..., the header form (which If-Match takes) is in quotes.
QByteArray quotedEtag(const QByteArray &etag)
{
    if (etag.isEmpty() || etag.startsWith('"') || etag.startsWith("W/"))
        return etag;
    return '"' + etag + '"';
}

BlobItem readBlob(QXmlStreamReader &xml)
{
    BlobItem item;
    bool sizeSeen = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Name")) {
            const bool encoded = xml.attributes().value(QLatin1String("Encoded")) == QLatin1String("true");
            const QString name = xml.readElementText();
            item.name = encoded ? QUrl::fromPercentEncoding(name.toUtf8()) : name;
        } else if (xml.name() == QLatin1String("Properties")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Content-Length"))
                    item.size = xml.readElementText().toLongLong(&sizeSeen);
                else if (xml.name() == QLatin1String("Last-Modified"))
                    item.lastModified = detail::parseHttpDate(xml.readElementText().toLatin1());
                else if (xml.name() == QLatin1String("Etag"))
                    item.etag = quotedEtag(xml.readElementText().trimmed().toLatin1());
                else if (xml.name() == QLatin1String("Content-MD5"))
                    item.contentMd5 = QByteArray::fromBase64(xml.readElementText().trimmed().toLatin1());
                else
                    xml.skipCurrentElement();
            }
        } else if (xml.name() == QLatin1String("Metadata")) {
            while (xml.readNextStartElement()) {
                if (xml.name().compare(QLatin1String("hdi_isfolder"), Qt::CaseInsensitive) == 0)
                    item.isFolderMarker = xml.readElementText().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
                else
                    xml.skipCurrentElement();
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    if (item.name.isEmpty() || !sizeSeen || item.size < 0 || item.size > kLargestBlobSize)
        xml.raiseError(QStringLiteral("a blob entry without a name or a valid length"));
    if (item.contentMd5.size() != 16)
        item.contentMd5.clear();
    if (item.size == 0 && item.name.endsWith(QLatin1Char('/')))
        item.isFolderMarker = true;
    return item;
}

Page readPage(const QByteArray &body)
{
    Page page;
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EnumerationResults"))
        xml.raiseError(QStringLiteral("not a blob listing"));
    while (!xml.hasError() && xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Blobs")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Blob"))
                    page.items << readBlob(xml);
                else
                    xml.skipCurrentElement();
            }
        } else if (xml.name() == QLatin1String("NextMarker")) {
            page.nextMarker = xml.readElementText();
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        throw StorageError(QStringLiteral("List Blobs failed: unreadable answer (%1)").arg(xml.errorString()));
    return page;
}

} // namespace

void listBlobPages(const QUrl &containerLinkWithSas, const QString &container, const QString &prefix,
                   const std::function<bool(const QVector<BlobItem> &)> &onPage, int pageSize)
{
    const QUrl base = containerUrl(containerLinkWithSas, container);
    const QString sas = containerLinkWithSas.query(QUrl::FullyEncoded);
    const QString what = QStringLiteral("List Blobs of %1").arg(detail::describe(base));
    auto nam = detail::makeNetworkAccess();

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

        const detail::HttpAnswer answer = detail::exchangeRetrying(*nam, detail::makeRequest(url), "GET", what);
        const Page page = readPage(answer.body);
        if (!page.nextMarker.isEmpty() && page.nextMarker == marker)
            throw StorageError(what + QStringLiteral(" failed: the service repeated its continuation marker"));
        marker = page.nextMarker;
        if (!onPage(page.items))
            return;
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
