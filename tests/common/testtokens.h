#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "storage/credential.h"

namespace testsupport {

// What a test token says. The defaults are a valid token for Azure Storage.
struct TokenClaims {
    QString oid = QStringLiteral("11111111-2222-3333-4444-555555555555");   // the user's object id
    QString tid = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");   // the tenant
    QString audience = QStringLiteral("https://storage.azure.com");
    qint64 lifetimeSeconds = 3600;   // negative: already expired
};

// A JWT (HS256) over the claims, signed with the key.
QString makeJwt(const QJsonObject &claims, const QByteArray &key);

// A token as Entra ID would issue it (iss https://sts.windows.net/<tid>/, aud, oid, tid, iat, nbf, exp),
// signed with VELLORA_TEST_TOKEN_KEY: accepted by Azurite's --oauth basic and by the Data Lake fake.
QString makeTestToken(const TokenClaims &claims = {});

// A credential for tests: hands out makeTestToken(claims) for any scope, records the scopes asked for,
// and throws std::runtime_error while `fail` is set. Thread-safe.
class FakeCredential : public storage::TokenCredential {
public:
    explicit FakeCredential(TokenClaims claims = {}) : m_claims(std::move(claims)) {}
    QString token(const QString &scope) override;

    QStringList scopes() const;
    void setFail(bool fail);
    void setClaims(const TokenClaims &claims);

private:
    mutable QMutex m_mutex;
    TokenClaims m_claims;
    QStringList m_scopes;
    bool m_fail = false;
};

} // namespace testsupport
