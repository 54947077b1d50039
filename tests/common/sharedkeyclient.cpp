/*
 * Talks to the Blob service over HTTP as the development account, and signs links offline with the
 * same key. Container and blob calls build a path and headers and pass them to sendOk, which has
 * send sign the request and wait for the answer, then turns an unwanted status into an exception.
 * The link methods send nothing: they join a URL with a query from serviceSas. Both kinds of
 * signature go through hmac, and the text signed must match exactly what the service rebuilds from
 * the request.
 */
#include "common/sharedkeyclient.h"

#include <stdexcept>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QLocale>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

namespace testsupport {

namespace {

constexpr qint64 kSinglePutLimit = 32 * 1024 * 1024;
constexpr qint64 kBlockSize = 8 * 1024 * 1024;
// Both signed and sent as "sv". The field list in serviceSas belongs to this version's layout, so
// the two must change together.
const char kSasVersion[] = "2022-11-02";
const char kApiVersion[] = "2025-11-05";

// Converts to UTC first, since the text ends in a literal Z: 14:30 at UTC+2 becomes 12:30:00Z.
// Fractions of a second are dropped.
QString sasTime(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// Keeps "/" so that folders stay path segments: "a b/c#1.txt" becomes "a%20b/c%231.txt".
QString encodedName(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "/"));
}

QByteArray hmac(const QByteArray &key, const QString &text)
{
    return QMessageAuthenticationCode::hash(text.toUtf8(), key, QCryptographicHash::Sha256).toBase64();
}

} // namespace

QString devAccountName() { return QStringLiteral("devstoreaccount1"); }

// The HMAC is keyed with these raw bytes, not with the Base64 text.
QByteArray devAccountKey()
{
    return QByteArray::fromBase64(
        "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");
}

SharedKeyClient::SharedKeyClient(const QString &accountEndpoint)
    : m_endpoint(accountEndpoint), m_nam(std::make_unique<QNetworkAccessManager>())
{
    // The paths appended later begin with "/", so a slash left here would double it and change the
    // signed path.
    while (m_endpoint.endsWith(QLatin1Char('/')))
        m_endpoint.chop(1);
    m_pathPrefix = QUrl(m_endpoint).path(QUrl::FullyEncoded);
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
SharedKeyClient::~SharedKeyClient() = default;

SharedKeyClient::Answer SharedKeyClient::send(const QByteArray &verb, const QString &pathAndQuery,
                                              const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers)
{
    // Strict parsing does not repair bad characters, so callers must pass a path and query that
    // are already percent-encoded.
    const QUrl url(m_endpoint + pathAndQuery, QUrl::StrictMode);
    bool typed = false;
    for (const auto &h : headers)
        typed = typed || h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    // The type is part of the signed text, so it has to be settled before signing. An empty body
    // goes without one.
    if (!typed && !body.isEmpty())
        headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"));
    // The C locale keeps day and month names English on any machine, as HTTP dates require. Both
    // headers are added before signing because x-ms- headers are signed too.
    headers << qMakePair(QByteArray("x-ms-date"),
                         QLocale::c().toString(QDateTime::currentDateTimeUtc(),
                                               QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1())
            << qMakePair(QByteArray("x-ms-version"), QByteArray(kApiVersion));

    // Shared Key: verb, the standard headers we use, the x-ms- headers sorted, then the resource.
    QMap<QByteArray, QByteArray> msHeaders;
    QByteArray contentMd5, contentType, contentEncoding;
    for (const auto &h : headers) {
        const QByteArray name = h.first.toLower();
        if (name.startsWith("x-ms-"))
            msHeaders.insert(name, h.second.trimmed());
        else if (name == "content-md5")
            contentMd5 = h.second;
        else if (name == "content-type")
            contentType = h.second;
        else if (name == "content-encoding")
            contentEncoding = h.second;
    }
    // Each standard header has a fixed line, left blank when unused. The blank after the encoding
    // is Content-Language, and an empty body signs a blank length, not "0". The seven newlines at
    // the end close Content-Type and leave six blank lines, from Date to Range; the date is given
    // by x-ms-date instead.
    QString toSign = QString::fromLatin1(verb) + QLatin1Char('\n') + QString::fromLatin1(contentEncoding)
                     + QStringLiteral("\n\n")
                     + (body.isEmpty() ? QString() : QString::number(body.size())) + QLatin1Char('\n')
                     + QString::fromLatin1(contentMd5) + QLatin1Char('\n') + QString::fromLatin1(contentType)
                     + QStringLiteral("\n\n\n\n\n\n\n");
    for (auto it = msHeaders.cbegin(); it != msHeaders.cend(); ++it)
        toSign += QString::fromLatin1(it.key() + ':' + it.value()) + QLatin1Char('\n');
    // The account name comes before the URL's own path, so with a path-style endpoint it appears
    // twice: "/devstoreaccount1/devstoreaccount1/container/blob". With a host-style endpoint it
    // appears once.
    toSign += QLatin1Char('/') + devAccountName() + url.path(QUrl::FullyEncoded);
    QMap<QString, QStringList> params;
    // Parameters are signed decoded, with lower-case names in sorted order.
    // "?comp=block&blockid=MDAwMDAwMDA%3D" adds the line "blockid:MDAwMDAwMDA=" and then
    // "comp:block".
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        params[item.first.toLower()] << item.second;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        QStringList values = it.value();
        values.sort();
        toSign += QLatin1Char('\n') + it.key() + QLatin1Char(':') + values.join(QLatin1Char(','));
    }

    QNetworkRequest request(url);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    request.setRawHeader("Authorization", "SharedKey " + devAccountName().toLatin1() + ':' + hmac(devAccountKey(), toSign));

    QNetworkReply *reply = m_nam->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The nested loop makes the call synchronous. A reply that has already finished would not emit
    // the signal again, so waiting for it would never end.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    const QString error = reply->errorString();
    delete reply;
    // Status 0 means that no HTTP answer arrived, for example on a refused connection. HTTP error
    // statuses are returned, and sendOk judges them.
    if (answer.status == 0)
        throw std::runtime_error(QStringLiteral("%1 %2: no answer: %3").arg(QString::fromLatin1(verb), url.toString(), error).toStdString());
    return answer;
}

// Accepts any 2xx status and those in alsoOk. Otherwise it throws with the first 600 bytes of the
// answer, which usually name the cause.
void SharedKeyClient::sendOk(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                             const QList<QPair<QByteArray, QByteArray>> &headers, QList<int> alsoOk)
{
    const Answer a = send(verb, pathAndQuery, body, headers);
    if ((a.status >= 200 && a.status < 300) || alsoOk.contains(a.status))
        return;
    throw std::runtime_error(QStringLiteral("%1 %2 answered %3: %4")
                                 .arg(QString::fromLatin1(verb), pathAndQuery).arg(a.status)
                                 .arg(QString::fromUtf8(a.body.left(600))).toStdString());
}

void SharedKeyClient::createContainer(const QString &container)
{
    // 409 is the conflict answer for a container that already exists; its blobs then stay as they
    // were.
    sendOk("PUT", QLatin1Char('/') + container + QStringLiteral("?restype=container"), {}, {}, {409});
}

void SharedKeyClient::deleteContainer(const QString &container)
{
    sendOk("DELETE", QLatin1Char('/') + container + QStringLiteral("?restype=container"), {}, {}, {404});
}

void SharedKeyClient::uploadBlob(const QString &container, const QString &name, const QByteArray &data, Md5 md5,
                                 const QString &contentEncoding)
{
    const QString path = QLatin1Char('/') + container + QLatin1Char('/') + encodedName(name);
    QList<QPair<QByteArray, QByteArray>> blobHeaders;
    if (md5 != Md5::None) {
        // Hashing extra bytes gives a well-formed digest that does not belong to the data.
        const QByteArray digest = QCryptographicHash::hash(md5 == Md5::Correct ? data : data + "wrong",
                                                           QCryptographicHash::Md5);
        blobHeaders << qMakePair(QByteArray("x-ms-blob-content-md5"), digest.toBase64());
    }
    if (!contentEncoding.isEmpty())
        blobHeaders << qMakePair(QByteArray("x-ms-blob-content-encoding"), contentEncoding.toLatin1());

    // Only a correct MD5 can take this route, up to and including 32 MiB. Md5::None and Md5::Wrong
    // use blocks even for tiny data.
    if (md5 == Md5::Correct && data.size() <= kSinglePutLimit) {
        auto headers = blobHeaders;
        headers << qMakePair(QByteArray("x-ms-blob-type"), QByteArray("BlockBlob"));
        sendOk("PUT", path, data, headers);
        return;
    }
    // Blocks, then the list. (A single Put Blob would store a computed MD5 even when none is given, and
    // refuses an MD5 that does not match.)
    QString list = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>");
    // 20 MiB of data goes out as blocks of 8, 8 and 4 MiB. The n == 0 test gives empty data one
    // pass as well.
    for (qint64 offset = 0, n = 0; offset < data.size() || n == 0; offset += kBlockSize, ++n) {
        // Block ids within one blob must have equal length, hence the padding: block 0 is
        // "00000000", in Base64 "MDAwMDAwMDA=". The "=" is percent-encoded in the query but stays
        // plain in the XML list.
        const QByteArray id = QByteArray::number(n).rightJustified(8, '0').toBase64();
        sendOk("PUT", path + QStringLiteral("?comp=block&blockid=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(id))),
               data.mid(offset, kBlockSize), {});
        list += QStringLiteral("<Latest>") + QString::fromLatin1(id) + QStringLiteral("</Latest>");
    }
    list += QStringLiteral("</BlockList>");
    // The blob takes its content and properties from this commit, in the order of the list, so the
    // MD5 and encoding headers go here and not with the blocks.
    sendOk("PUT", path + QStringLiteral("?comp=blocklist"), list.toUtf8(), blobHeaders);
}

void SharedKeyClient::createFolderMarker(const QString &container, const QString &name)
{
    const QString path = QLatin1Char('/') + container + QLatin1Char('/') + encodedName(name);
    sendOk("PUT", path, {}, {qMakePair(QByteArray("x-ms-blob-type"), QByteArray("BlockBlob")),
                             qMakePair(QByteArray("x-ms-meta-hdi_isfolder"), QByteArray("true"))});
}

void SharedKeyClient::freshFolder(const QString &container, const QString &folder, const QMap<QString, QByteArray> &files)
{
    // Deleting comes first because createContainer accepts an existing container and would leave
    // old blobs in it.
    deleteContainer(container);
    createContainer(container);
    createFolderMarker(container, folder);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        uploadBlob(container, folder + QLatin1Char('/') + it.key(), it.value());
}

void SharedKeyClient::deleteBlob(const QString &container, const QString &name)
{
    sendOk("DELETE", QLatin1Char('/') + container + QLatin1Char('/') + encodedName(name), {}, {}, {404});
}

QString SharedKeyClient::containerUrl(const QString &container) const
{
    return m_endpoint + QLatin1Char('/') + container;
}

QString SharedKeyClient::blobUrl(const QString &container, const QString &name) const
{
    return containerUrl(container) + QLatin1Char('/') + encodedName(name);
}

QString SharedKeyClient::serviceSas(const QString &canonical, const QString &resource, const QString &permissions,
                                    const QDateTime &expiry, const QDateTime &start) const
{
    // Without a valid start, its line in the signed text stays blank and "st" is left out of the
    // query; the two must agree.
    const QString st = start.isValid() ? sasTime(start) : QString();
    const QString se = sasTime(expiry);
    const QString protocol = QStringLiteral("https,http");
    // Service SAS, versions 2020-12-06 and later.
    const QStringList fields = {permissions, st, se, canonical, QString(), QString(), protocol,
                                QString::fromLatin1(kSasVersion), resource, QString(), QString(),
                                QString(), QString(), QString(), QString(), QString()};
    const QByteArray sig = hmac(devAccountKey(), fields.join(QLatin1Char('\n')));
    QStringList query;
    // Encoding matters most for the signature: Base64 can contain "+", which a server may read as
    // a space.
    auto add = [&query](const char *key, const QString &value) {
        query << QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    add("sp", permissions);
    if (!st.isEmpty())
        add("st", st);
    add("se", se);
    add("spr", protocol);
    add("sv", QString::fromLatin1(kSasVersion));
    add("sr", resource);
    add("sig", QString::fromLatin1(sig));
    return query.join(QLatin1Char('&'));
}

QString SharedKeyClient::blobSas(const QString &container, const QString &name, const QString &permissions,
                                 const QDateTime &expiry, const QDateTime &start) const
{
    // The name is signed unencoded, although blobUrl encodes it: "my file.txt" here,
    // "my%20file.txt" in the link. "b" limits the link to this one blob.
    return serviceSas(QStringLiteral("/blob/%1/%2/%3").arg(devAccountName(), container, name), QStringLiteral("b"),
                      permissions, expiry, start);
}

QString SharedKeyClient::containerSas(const QString &container, const QString &permissions, const QDateTime &expiry,
                                      const QDateTime &start) const
{
    // "c" covers the container and the blobs in it, so the signed resource ends at the container
    // name.
    return serviceSas(QStringLiteral("/blob/%1/%2").arg(devAccountName(), container), QStringLiteral("c"),
                      permissions, expiry, start);
}

QString SharedKeyClient::blobLink(const QString &container, const QString &name, const QString &permissions,
                                  const QDateTime &expiry) const
{
    return blobUrl(container, name) + QLatin1Char('?') + blobSas(container, name, permissions, expiry);
}

QString SharedKeyClient::containerLink(const QString &container, const QString &permissions,
                                       const QDateTime &expiry) const
{
    return containerUrl(container) + QLatin1Char('?') + containerSas(container, permissions, expiry);
}

} // namespace testsupport
