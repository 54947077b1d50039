#pragma once

#include <stdexcept>
#include <QByteArray>
#include <QDateTime>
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

    // A failure that another attempt may not meet (see RetryPolicy): a transient HTTP status, or a
    // network failure marked so by whoever saw it.
    bool transient() const;
    StorageError &markTransient()
    {
        m_transient = true;
        return *this;
    }
    // The service was busy: a busy HTTP status (see RetryPolicy::isBusyStatus), or a connection reset
    // or cut short, marked so by whoever saw it. Busy failures are transient.
    bool busy() const;
    StorageError &markBusy()
    {
        m_busy = true;
        m_transient = true;
        return *this;
    }
    // The request was tried again until the retry policy gave it up (the text says how often and how
    // long): with busy(), the service stayed busy for all that time.
    bool gaveUp() const { return m_gaveUp; }
    void setGaveUp() { m_gaveUp = true; }
    // The answer's Retry-After header, as sent (empty when it had none).
    QByteArray retryAfter() const { return m_retryAfter; }
    void setRetryAfter(const QByteArray &value) { m_retryAfter = value; }
    // The service's clock when it answered (its Date header, UTC); invalid without an answer or header.
    QDateTime serviceDate() const { return m_serviceDate; }
    void setServiceDate(const QDateTime &date) { m_serviceDate = date; }
    // No answer came at all: the service could not be reached, or the connection failed.
    bool noAnswer() const { return m_noAnswer; }
    StorageError &markNoAnswer()
    {
        m_noAnswer = true;
        return *this;
    }

private:
    int m_httpStatus;
    QString m_errorCode;
    bool m_transient = false;
    bool m_busy = false;
    bool m_gaveUp = false;
    QByteArray m_retryAfter;
    QDateTime m_serviceDate;
    bool m_noAnswer = false;
};

// Removes secrets from a text before it is shown or logged: the value of every "sig=" query key,
// bearer tokens ("Bearer ..." and JWT-shaped words), and the password of a URL's user information.
QString redactSecrets(const QString &text);

} // namespace storage
