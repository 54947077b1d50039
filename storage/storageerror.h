#pragma once

#include <stdexcept>
#include <QString>

namespace storage {

// A failed storage operation. what() is a text a person can act on (HTTP status, the service's error
// code and message, or the network error) and never holds a SAS signature or a token.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString &text, int httpStatus = 0, const QString &errorCode = {});
    QString text() const { return QString::fromUtf8(what()); }
    int httpStatus() const { return m_httpStatus; }      // 0 for network or parse failures
    QString errorCode() const { return m_errorCode; }    // e.g. "AuthenticationFailed", may be empty
private:
    int m_httpStatus;
    QString m_errorCode;
};

// Removes secrets from a text before it is shown or logged: the value of every "sig=" query key,
// and bearer tokens ("Bearer ..." and JWT-shaped words).
QString redactSecrets(const QString &text);

} // namespace storage
