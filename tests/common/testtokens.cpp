/*
 * Builds signed HS256 tokens for tests and hands them out through a credential that a test can
 * reconfigure while other threads use it. makeTestToken turns the claims into a JSON body and
 * picks the key, makeJwt encodes and signs, and FakeCredential::token runs both under the mutex
 * that guards its state.
 */
#include "common/testtokens.h"

#include <stdexcept>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include "common/testenv.h"

namespace testsupport {

namespace {

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

QString makeJwt(const QJsonObject &claims, const QByteArray &key)
{
    const QByteArray header = base64Url(QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact));
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, key, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

QString makeTestToken(const TokenClaims &claims)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 exp = now + claims.lifetimeSeconds;
    // Counted from the earlier of now and exp, so iat stays before exp even for an expired token:
    // a lifetime of -600 gives exp = now - 600 and iat = now - 900.
    const qint64 iat = qMin(now, exp) - 300;
    const QJsonObject body{
        {"aud", claims.audience},
        {"iss", QStringLiteral("https://sts.windows.net/%1/").arg(claims.tid)},
        {"iat", iat},
        {"nbf", iat},
        {"exp", exp},
        {"oid", claims.oid},
        {"tid", claims.tid},
        {"sub", claims.oid},
    };
    QByteArray key = serviceEnv("VELLORA_TEST_TOKEN_KEY").toUtf8();
    // Without a key in the environment a fixed one still gives a well-formed token.
    if (key.isEmpty())
        key = "no-test-services-key";
    return makeJwt(body, key);
}

QString FakeCredential::token(const QString &scope)
{
    QMutexLocker lock(&m_mutex);
    // Recorded before the failure check, so scopes() lists refused requests too.
    m_scopes << scope;
    if (m_fail)
        throw std::runtime_error("the test credential refuses to give a token");
    return makeTestToken(m_claims);
}

QStringList FakeCredential::scopes() const
{
    QMutexLocker lock(&m_mutex);
    return m_scopes;
}

void FakeCredential::setFail(bool fail)
{
    QMutexLocker lock(&m_mutex);
    m_fail = fail;
}

void FakeCredential::setClaims(const TokenClaims &claims)
{
    QMutexLocker lock(&m_mutex);
    m_claims = claims;
}

} // namespace testsupport
