#pragma once

#include <memory>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace storage::detail {

// One HTTP answer, read whole.
struct HttpAnswer {
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray &name) const;   // case-insensitive; empty when absent
    bool ok() const { return status >= 200 && status < 300; }
};

// A network access manager for one client: keeps its connections alive between calls.
std::unique_ptr<QNetworkAccessManager> makeNetworkAccess();

// A request with what every storage call carries: the service version, HTTP/1.1, no compression (the
// bytes must arrive exactly as stored) and no redirects (an answer from elsewhere is a failure, and a
// redirect must never carry our authorisation to another host), and the standard retry policy's stall
// timeout (Qt aborts the reply when no byte moves for that long; see RetryPolicy).
QNetworkRequest makeRequest(const QUrl &url);
void setStallTimeout(QNetworkRequest &request);

// Sends the request once and waits for the whole answer. The calling thread processes no user input
// while it waits. An HTTP error status is returned, not thrown; a failure to get an answer at all (no
// connection, TLS refused, connection lost mid-answer, nothing received for the standard policy's stall
// timeout) throws StorageError naming `what`, marked transient where another attempt may succeed.
// A successful answer's body longer than expectedBodySize (an error's longer than 1 MiB; any body longer
// than 64 MiB when no size is expected) is refused as soon as its announced length or its bytes show it.
// The answer's body is taken from the network layer as it arrives, into one buffer that is given room
// for expectedBodySize bytes (at most 64 MiB) up front when the caller knows how long the body should be
// (a range), so a large body is neither held twice nor copied again at the end.
HttpAnswer exchange(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &verb,
                    const QString &what, const QByteArray &body = {}, qint64 expectedBodySize = 0);

// Fills in the status, reason and headers of a finished reply (for callers that keep several requests
// in flight); throws StorageError naming `what` when there is no whole answer, as exchange() does.
void readReplyStatus(QNetworkReply &reply, HttpAnswer &answer, const QString &what);

// exchange() with the standard retry policy, throwing the service's error for an answer that is not a
// success: the call of every blocking operation.
HttpAnswer exchangeRetrying(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &verb,
                            const QString &what, const QByteArray &body = {});

// Throws the StorageError for an answer with an error status: the status, the service's error code and
// its message, taken from the x-ms-error-code header and the XML or JSON error body when there is one.
[[noreturn]] void throwServiceError(const HttpAnswer &answer, const QString &what);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") as UTC; invalid when the text is not one.
QDateTime parseHttpDate(const QByteArray &text);

// "host/path" of a URL, for failure texts: never its query, which may carry a signature.
QString describe(const QUrl &url);

} // namespace storage::detail
