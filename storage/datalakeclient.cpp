/*
 * Lists one directory level and reads access control lists over HTTP. Each operation has two
 * halves: a builder that cleans the path, sets the query and authorises the request, and a static
 * reader that turns the answer into a result or a StorageError. listPaths and getAccessControl
 * join the halves inside withRetries. The `what` text that the builder fills in must be passed on
 * to the reader, whose failure texts begin with it.
 */
#include "storage/datalakeclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>

#include "storage/bearer.h"
#include "storage/httpexchange.h"
#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

namespace storage {

namespace {

// The real service sends isDirectory and contentLength as strings; numbers and booleans are taken too.
bool readFlag(const QJsonValue &v)
{
    // A missing value reads as an empty string, so an entry without the flag counts as a file.
    return v.isBool() ? v.toBool() : v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// A missing or null length counts as 0. Otherwise "12" gives 12, while "-1", "abc" and an empty
// string are refused.
bool readLength(const QJsonValue &v, qint64 &out)
{
    if (v.isUndefined() || v.isNull()) {
        out = 0;
        return true;
    }
    if (v.isDouble()) {
        // A number that is no exact 64-bit integer, such as 1.5, comes back as -1 and is refused
        // with the negative ones.
        out = v.toInteger(-1);
        return out >= 0;
    }
    bool ok = false;
    out = v.toString().toLongLong(&ok);
    return ok && out >= 0;
}

// One bad entry fails the whole page, so a caller never works on a silently shortened list. An
// empty array is valid and gives no entries.
QVector<PathEntry> readPage(const QByteArray &body, const QString &what)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw StorageError(QStringLiteral("%1 failed: unreadable answer (%2)").arg(what, parseError.errorString()));
    const QJsonValue paths = doc.object().value(QLatin1String("paths"));
    if (!paths.isArray())
        throw StorageError(what + QStringLiteral(" failed: the answer has no list of paths"));

    QVector<PathEntry> entries;
    for (const QJsonValue &value : paths.toArray()) {
        // An element that is not an object becomes an empty one, and its empty name is refused
        // below.
        const QJsonObject o = value.toObject();
        PathEntry e;
        e.name = o.value(QLatin1String("name")).toString();
        while (e.name.startsWith(QLatin1Char('/')))
            e.name.remove(0, 1);
        e.isDirectory = readFlag(o.value(QLatin1String("isDirectory")));
        if (e.name.isEmpty() || !readLength(o.value(QLatin1String("contentLength")), e.contentLength))
            throw StorageError(what + QStringLiteral(" failed: the answer has an entry without a valid name or length"));
        entries << e;
    }
    return entries;
}

// The most entries the service returns in one page.
constexpr int kLargestListPage = 5000;

// Slashes stay as separators and the rest is escaped: "a b/c#d" becomes "a%20b/c%23d". A bare "#"
// or "?" would cut the path short.
QString encodedPath(const QString &path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

} // namespace

// The credential is kept by reference and must outlive the client.
DataLakeClient::DataLakeClient(const QString &accountEndpoint, const QString &fileSystem, TokenCredential &credential)
    : m_endpoint(accountEndpoint), m_fileSystem(fileSystem), m_credential(credential),
      m_nam(detail::makeNetworkAccess())
{
    if (!m_endpoint.endsWith(QLatin1Char('/')))
        m_endpoint += QLatin1Char('/');
}

// Defined here because deleting the network manager needs its full type, which the header only
// declares.
DataLakeClient::~DataLakeClient() = default;

QNetworkRequest DataLakeClient::listPathsRequest(const QString &directory, const QByteArray &continuation,
                                                 QString &what)
{
    // "/a/b/" becomes "a/b", and "/" becomes empty, which leaves out the directory parameter and
    // lists the root.
    QString dir = directory;
    while (dir.startsWith(QLatin1Char('/')))
        dir.remove(0, 1);
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    QUrl url(m_endpoint + encodedPath(m_fileSystem));
    what = QStringLiteral("List Paths of \"%1\" in %2").arg(dir, detail::describe(url));

    // Pages as large as the service gives (it caps maxResults at 5,000): on a distant endpoint every page
    // costs a round trip.
    QString query = QStringLiteral("resource=filesystem&recursive=false&maxResults=%1").arg(kLargestListPage);
    if (!dir.isEmpty())
        query += QStringLiteral("&directory=") + QString::fromLatin1(QUrl::toPercentEncoding(dir));
    // The token may hold characters such as "+" or "&" that mean something else in a query, so it
    // is escaped whole.
    if (!continuation.isEmpty())
        query += QStringLiteral("&continuation=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(continuation)));
    url.setQuery(query, QUrl::StrictMode);

    QNetworkRequest request = detail::makeRequest(url);
    detail::authorize(request, m_credential, storageScope());
    return request;
}

PathPage DataLakeClient::readListPathsAnswer(const detail::HttpAnswer &answer, const QString &what,
                                            QSet<QByteArray> &seenContinuations)
{
    if (!answer.ok())
        detail::throwServiceError(answer, what);
    PathPage page{readPage(answer.body, what), answer.header("x-ms-continuation")};
    // Tokens "A", "B", "A" fail on the third page. The set must belong to a single listing.
    if (!page.continuation.isEmpty() && seenContinuations.contains(page.continuation))
        throw StorageError(what + QStringLiteral(" failed: the service repeated its continuation token"));
    // Recorded only once nothing more can throw: an answer that failed and is fetched again must
    // not make its own token look repeated.
    seenContinuations.insert(page.continuation);
    return page;
}

// All or nothing: a failure on a later page discards the entries gathered so far.
QVector<PathEntry> DataLakeClient::listPaths(const QString &directory)
{
    QVector<PathEntry> all;
    QByteArray continuation;
    QSet<QByteArray> seen;
    do {
        QString what;
        // Built outside the retry, so each try of a page sends the same request with the same
        // authorisation.
        const QNetworkRequest request = listPathsRequest(directory, continuation, what);
        const PathPage page = detail::withRetries(RetryPolicy::standard(), [&] {
            return readListPathsAnswer(detail::exchange(*m_nam, request, "GET", what), what, seen);
        });
        all += page.entries;
        continuation = page.continuation;
    } while (!continuation.isEmpty());
    return all;
}

QNetworkRequest DataLakeClient::accessControlRequest(const QString &path, QString &what)
{
    QString p = path;
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    QUrl url(m_endpoint + encodedPath(m_fileSystem) + QLatin1Char('/') + encodedPath(p));
    what = QStringLiteral("Get Access Control of %1").arg(detail::describe(url));
    // Checked before a token is asked for. A path of slashes alone also ends up here.
    if (p.isEmpty())
        throw StorageError(what + QStringLiteral(" failed: no path given"));
    url.setQuery(QStringLiteral("action=getAccessControl&upn=false"));

    QNetworkRequest request = detail::makeRequest(url);
    detail::authorize(request, m_credential, storageScope());
    return request;
}

QString DataLakeClient::readAccessControlAnswer(const detail::HttpAnswer &answer, const QString &what)
{
    if (!answer.ok())
        detail::throwServiceError(answer, what);
    // header() gives an empty value both for a missing header and for an empty one, so presence is
    // tested separately: an empty list is returned as it is, a missing one is an error.
    bool present = false;
    for (const auto &h : answer.headers)
        present = present || h.first.compare("x-ms-acl", Qt::CaseInsensitive) == 0;
    if (!present)
        throw StorageError(what + QStringLiteral(" failed: the answer has no access control list"));
    return QString::fromUtf8(answer.header("x-ms-acl"));
}

// HEAD is enough because the list comes in a header.
QString DataLakeClient::getAccessControl(const QString &path)
{
    QString what;
    const QNetworkRequest request = accessControlRequest(path, what);
    return detail::withRetries(RetryPolicy::standard(), [&] {
        return readAccessControlAnswer(detail::exchange(*m_nam, request, "HEAD", what), what);
    });
}

} // namespace storage
