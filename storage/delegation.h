#pragma once

#include <QDateTime>
#include <QString>

#include "storage/credential.h"

namespace storage {

// The service version we speak and sign SAS tokens with.
inline QString serviceVersion() { return QStringLiteral("2025-11-05"); }

// Times in delegation keys and SAS tokens: UTC to the second, ISO 8601 with a trailing "Z".
inline QString sasTimeText(const QDateTime &t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

struct UserDelegationKey {
    QString signedOid;
    QString signedTid;
    QString signedStart;     // as the service returned it
    QString signedExpiry;
    QString signedService;
    QString signedVersion;
    QString value;           // base64 key; a secret
};

// Get User Delegation Key on the Blob endpoint (ending in "/"), authorised by a token the credential
// gives for the scope blobEndpoint + ".default". Blocking; throws StorageError.
UserDelegationKey getUserDelegationKey(const QString &blobEndpoint, const QDateTime &start,
                                       const QDateTime &expiry, TokenCredential &credential);

// A container-level user delegation SAS query (without a leading "?"), made locally.
QString makeContainerUserDelegationSas(const UserDelegationKey &key, const QString &accountName,
                                       const QString &container, const QString &permissions,
                                       const QDateTime &start, const QDateTime &expiry);

} // namespace storage
