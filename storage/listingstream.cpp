#include "storage/listingstream.h"

#include <QUrl>
#include <QXmlStreamReader>

#include "storage/httpexchange.h"
#include "storage/storageerror.h"

namespace storage::detail {

namespace {

// An entry is a few hundred bytes; one far longer is no entry of a listing.
constexpr int kLongestEntry = 256 * 1024;
const QByteArray kOpen("<Blob>");
const QByteArray kClose("</Blob>");

// A listing gives an ETag as 0x8D..., the header form (which If-Match takes) is in quotes.
QByteArray quotedEtag(const QByteArray &etag)
{
    if (etag.isEmpty() || etag.startsWith('"') || etag.startsWith("W/"))
        return etag;
    return '"' + etag + '"';
}

void readProperties(QXmlStreamReader &xml, BlobItem &item, bool &sizeSeen, QString &sizeText)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Content-Length")) {
            sizeText = xml.readElementText();
            item.size = sizeText.trimmed().toLongLong(&sizeSeen);
        } else if (xml.name() == QLatin1String("Last-Modified")) {
            item.lastModified = parseHttpDate(xml.readElementText().toLatin1());
        } else if (xml.name() == QLatin1String("Etag")) {
            item.etag = quotedEtag(xml.readElementText().trimmed().toLatin1());
        } else if (xml.name() == QLatin1String("Content-MD5")) {
            item.contentMd5 = QByteArray::fromBase64(xml.readElementText().trimmed().toLatin1());
        } else {
            xml.skipCurrentElement();
        }
    }
}

void readMetadata(QXmlStreamReader &xml, BlobItem &item)
{
    while (xml.readNextStartElement()) {
        if (xml.name().compare(QLatin1String("hdi_isfolder"), Qt::CaseInsensitive) == 0)
            item.isFolderMarker = xml.readElementText().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        else
            xml.skipCurrentElement();
    }
}

// One whole <Blob> element.
BlobItem readBlob(const QByteArray &element)
{
    QXmlStreamReader xml(element);
    BlobItem item;
    bool sizeSeen = false;
    QString sizeText;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Blob"))
        throwUnreadable(QStringLiteral("an entry that is no <Blob> element"));
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Name")) {
            const bool encoded = xml.attributes().value(QLatin1String("Encoded")) == QLatin1String("true");
            const QString name = xml.readElementText();
            item.name = encoded ? QUrl::fromPercentEncoding(name.toUtf8()) : name;
        } else if (xml.name() == QLatin1String("Properties")) {
            readProperties(xml, item, sizeSeen, sizeText);
        } else if (xml.name() == QLatin1String("Metadata")) {
            readMetadata(xml, item);
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        throwUnreadable(xml.errorString());
    if (item.name.isEmpty())
        throwUnreadable(QStringLiteral("a blob entry without a name"));
    // One entry the service got wrong spoils neither the listing nor the other entries: it is handed
    // over marked, so that it is reported and the others are downloaded.
    if (!sizeSeen || item.size < 0 || item.size > kLargestBlobSize) {
        item.unusable = QStringLiteral("the listing gives it no valid length (\"%1\")").arg(sizeText.left(40));
        item.size = 0;
    }
    if (item.contentMd5.size() != 16)
        item.contentMd5.clear();
    if (item.size == 0 && item.name.endsWith(QLatin1Char('/')))
        item.isFolderMarker = true;
    return item;
}

} // namespace

void throwUnreadable(const QString &why)
{
    throw StorageError(QStringLiteral("List Blobs failed: unreadable answer (%1)").arg(why));
}

ListingStream::ListingStream(std::function<void(const BlobItem &)> onEntry, qint64 skip)
    : m_onEntry(std::move(onEntry)), m_skip(skip)
{
}

void ListingStream::feed(const QByteArray &bytes)
{
    m_pending += bytes;
    takeEntries();
}

void ListingStream::takeEntries()
{
    // Names and values are escaped in the text, so "<Blob>" and "</Blob>" are always tags.
    int from = 0;
    for (;;) {
        const int open = m_pending.indexOf(kOpen, from);
        if (open < 0) {
            // Keep a tail that may be the start of the next tag.
            const int keep = qMin<int>(int(m_pending.size()) - from, int(kOpen.size()) - 1);
            m_envelope += m_pending.mid(from, m_pending.size() - from - keep);
            from = int(m_pending.size()) - keep;
            break;
        }
        const int close = m_pending.indexOf(kClose, open);
        if (close < 0) {
            m_envelope += m_pending.mid(from, open - from);
            from = open;
            if (m_pending.size() - open > kLongestEntry)
                throwUnreadable(QStringLiteral("an entry longer than %1 bytes").arg(kLongestEntry));
            break;
        }
        m_envelope += m_pending.mid(from, open - from);
        const int end = close + int(kClose.size());
        const BlobItem item = readBlob(m_pending.mid(open, end - open));
        if (m_entries++ >= m_skip)
            m_onEntry(item);
        from = end;
    }
    m_pending.remove(0, from);
    if (m_envelope.size() > kLongestEntry)
        throwUnreadable(QStringLiteral("more than %1 bytes outside its entries").arg(kLongestEntry));
}

QString ListingStream::finish()
{
    m_envelope += m_pending;
    m_pending.clear();
    if (m_envelope.contains(kOpen))
        throwUnreadable(QStringLiteral("an entry cut off"));
    QXmlStreamReader xml(m_envelope);
    QString nextMarker;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EnumerationResults"))
        xml.raiseError(QStringLiteral("not a blob listing"));
    while (!xml.hasError() && xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("NextMarker"))
            nextMarker = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    if (xml.hasError())
        throwUnreadable(xml.errorString());
    return nextMarker;
}

} // namespace storage::detail
