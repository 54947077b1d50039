/*
 * Signs a container SAS locally, without a request. The values are joined into one text, signed
 * with HMAC-SHA256 under the decoded key, and then written out as query parameters. The service
 * rebuilds the signed text from the query, so a value changed in one place and not in the other
 * makes the signature invalid.
 */
#include "storage/delegation.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <QUrl>

#include "storage/storageerror.h"

namespace storage {

QString makeContainerUserDelegationSas(const UserDelegationKey &key, const QString &accountName,
                                       const QString &container, const QString &permissions,
                                       const QDateTime &start, const QDateTime &expiry)
{
    const QByteArray secret = QByteArray::fromBase64(key.value.toLatin1());
    if (secret.isEmpty())
        throw StorageError(QStringLiteral("Cannot sign the download link: the user delegation key is empty"));
    // The start is not required here, unlike the expiry.
    if (accountName.isEmpty() || container.isEmpty() || permissions.isEmpty() || !expiry.isValid())
        throw StorageError(QStringLiteral("Cannot sign the download link: account, container, permissions and expiry are needed"));

    const QString version = serviceVersion();
    // Without a start the signed text keeps an empty field in this position, and the query leaves
    // out "st".
    const QString st = start.isValid() ? sasTimeText(start) : QString();
    const QString se = sasTimeText(expiry);
    const QString resource = QStringLiteral("c");

    // The string-to-sign of a user delegation SAS, service versions 2025-07-05 and later: 26 fields.
    const QStringList toSign = {
        permissions,
        st,
        se,
        QStringLiteral("/blob/%1/%2").arg(accountName, container),
        key.signedOid,
        key.signedTid,
        key.signedStart,
        key.signedExpiry,
        key.signedService,
        key.signedVersion,
        QString(),   // signedAuthorizedUserObjectId
        QString(),   // signedUnauthorizedUserObjectId
        QString(),   // signedCorrelationId
        QString(),   // signedKeyDelegatedUserTenantId
        QString(),   // signedDelegatedUserObjectId
        QString(),   // signedIP
        QString(),   // signedProtocol
        version,
        resource,
        QString(),   // signedSnapshotTime
        QString(),   // signedEncryptionScope
        QString(),   // rscc
        QString(),   // rscd
        QString(),   // rsce
        QString(),   // rscl
        QString(),   // rsct
    };
    // Empty fields still count: 26 fields give 25 line feeds, with none after the last. Dropping
    // or moving one changes the signature. The values are signed unescaped; escaping happens only
    // in the query.
    const QByteArray signature =
        QMessageAuthenticationCode::hash(toSign.join(QLatin1Char('\n')).toUtf8(), secret, QCryptographicHash::Sha256)
            .toBase64();

    QStringList query;
    // Escaping matters most for the base64 signature: "a+b/c=" becomes "a%2Bb%2Fc%3D", where a
    // bare "+" could be read as a space.
    auto add = [&query](const char *name, const QString &value) {
        query << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    add("sp", permissions);
    if (!st.isEmpty())
        add("st", st);
    add("se", se);
    add("skoid", key.signedOid);
    add("sktid", key.signedTid);
    add("skt", key.signedStart);
    add("ske", key.signedExpiry);
    add("sks", key.signedService);
    // The version that came with the key, which may differ from "sv", the version this token is
    // signed for.
    add("skv", key.signedVersion);
    add("sv", version);
    add("sr", resource);
    add("sig", QString::fromLatin1(signature));
    return query.join(QLatin1Char('&'));
}

} // namespace storage
