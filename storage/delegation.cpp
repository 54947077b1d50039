/*
 * Fetches a user delegation key by posting the wanted time window as XML and parsing the XML that
 * comes back. exchangeRetrying throws on an error status, so readKey sees successful answers only,
 * and it refuses those that lack what signing needs. The result is the input of
 * makeContainerUserDelegationSas.
 */
#include "storage/delegation.h"

#include <QNetworkAccessManager>
#include <QXmlStreamReader>

#include "storage/bearer.h"
#include "storage/httpexchange.h"
#include "storage/storageerror.h"

namespace storage {

namespace {

// Elements are matched by name, so their order is free and unknown ones are skipped.
UserDelegationKey readKey(const QByteArray &body, const QString &what)
{
    UserDelegationKey key;
    QXmlStreamReader xml(body);
    // A wrong root becomes a reader error, so it skips the loop and fails the same way as
    // malformed XML.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("UserDelegationKey"))
        xml.raiseError(QStringLiteral("not a user delegation key"));
    while (!xml.hasError() && xml.readNextStartElement()) {
        const auto name = xml.name();
        QString *field = name == QLatin1String("SignedOid")       ? &key.signedOid
                       : name == QLatin1String("SignedTid")       ? &key.signedTid
                       : name == QLatin1String("SignedStart")     ? &key.signedStart
                       : name == QLatin1String("SignedExpiry")    ? &key.signedExpiry
                       : name == QLatin1String("SignedService")   ? &key.signedService
                       : name == QLatin1String("SignedVersion")   ? &key.signedVersion
                       : name == QLatin1String("Value")           ? &key.value
                                                                  : nullptr;
        // Both branches consume the element up to its end tag; otherwise the next step of the loop
        // would go down into it instead of on to its sibling.
        if (field)
            *field = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    // The loop ends alike at the root's end tag and on broken XML; only this check tells them
    // apart.
    if (xml.hasError())
        throw StorageError(QStringLiteral("%1 failed: unreadable answer (%2)").arg(what, xml.errorString()));
    // The value must also decode to at least one byte, since the decoded bytes become the signing
    // secret.
    if (key.value.isEmpty() || QByteArray::fromBase64(key.value.toLatin1()).isEmpty() || key.signedOid.isEmpty()
        || key.signedStart.isEmpty() || key.signedExpiry.isEmpty() || key.signedVersion.isEmpty()) {
        throw StorageError(what + QStringLiteral(" failed: the answer lacks parts of the key"));
    }
    return key;
}

} // namespace

UserDelegationKey getUserDelegationKey(const QString &blobEndpoint, const QDateTime &start,
                                       const QDateTime &expiry, TokenCredential &credential)
{
    QUrl url(blobEndpoint);
    const QString what = QStringLiteral("Get User Delegation Key from %1").arg(detail::describe(url));
    // Stops text without a host before a token is requested for it.
    if (!url.isValid() || url.host().isEmpty())
        throw StorageError(what + QStringLiteral(" failed: not a valid endpoint"));
    url.setQuery(QStringLiteral("restype=service&comp=userdelegationkey"));

    QNetworkRequest request = detail::makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    // The scope is plain concatenation, so the endpoint's trailing "/" is needed here.
    detail::authorize(request, credential, blobEndpoint + QStringLiteral(".default"));
    // Both times are sent in UTC: 10:00:00 at +02:00 goes out as 08:00:00Z.
    const QByteArray body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                           "<KeyInfo><Start>%1</Start><Expiry>%2</Expiry></KeyInfo>")
                                .arg(sasTimeText(start), sasTimeText(expiry)).toUtf8();
    auto nam = detail::makeNetworkAccess();
    const detail::HttpAnswer answer = detail::exchangeRetrying(*nam, request, "POST", what, body);
    return readKey(answer.body, what);
}

} // namespace storage
