#include "storage/storageerror.h"

#include <QRegularExpression>

#include "storage/retrypolicy.h"

namespace storage {

StorageError::StorageError(const QString &text, int httpStatus, const QString &errorCode)
    : std::runtime_error(redactSecrets(text).toStdString()), m_httpStatus(httpStatus), m_errorCode(errorCode)
{
}

bool StorageError::transient() const
{
    return m_transient || RetryPolicy::isTransientStatus(m_httpStatus);
}

bool StorageError::busy() const
{
    return m_busy || RetryPolicy::isBusyStatus(m_httpStatus);
}

QString redactSecrets(const QString &text)
{
    static const QRegularExpression sig(QStringLiteral("((?:^|[?&;\\s])sig=)[^&\\s\"'<>]*"),
                                        QRegularExpression::CaseInsensitiveOption);
    // The same inside a percent-encoded URL (a link carried in another link's query).
    static const QRegularExpression encodedSig(QStringLiteral("((?:%26|%3F)sig%3D)(?:(?!%26)[^&\\s\"'<>])*"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[A-Za-z0-9._~+/=-]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A JWT: three base64url parts, the first of which starts with the encoded '{"'.
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]*"));
    // The password of a URL's user information ("http://alice:s3cret@proxy:3128"), as proxies are given.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/\\s:@\"'<>]*:)[^@/?\\s\"'<>]*@"));
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1REDACTED@"));
    out.replace(sig, QStringLiteral("\\1REDACTED"));
    out.replace(encodedSig, QStringLiteral("\\1REDACTED"));
    out.replace(bearer, QStringLiteral("\\1REDACTED"));
    out.replace(jwt, QStringLiteral("REDACTED"));
    return out;
}

} // namespace storage
