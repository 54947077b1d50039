#pragma once

#include <memory>
#include <QByteArray>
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
// redirect must never carry our authorisation to another host).
QNetworkRequest makeRequest(const QUrl &url);

// Sends the request and waits for the whole answer. The calling thread processes no user input while it
// waits. An HTTP error status is returned, not thrown; a failure to get an answer at all (no connection,
// TLS refused, connection lost mid-answer) throws StorageError naming `what`.
// The answer's body is taken from the network layer as it arrives, into one buffer that is given room
// for expectedBodySize bytes (at most 64 MiB) up front when the caller knows how long the body should be
// (a range), so a large body is neither held twice nor copied again at the end.
HttpAnswer exchange(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &verb,
                    const QString &what, const QByteArray &body = {}, qint64 expectedBodySize = 0);

// Fills in the status, reason and headers of a finished reply (for callers that keep several requests
// in flight); throws StorageError naming `what` when there is no whole answer, as exchange() does.
void readReplyStatus(QNetworkReply &reply, HttpAnswer &answer, const QString &what);

// Throws the StorageError for an answer with an error status: the status, the service's error code and
// its message, taken from the x-ms-error-code header and the XML or JSON error body when there is one.
[[noreturn]] void throwServiceError(const HttpAnswer &answer, const QString &what);

// "host/path" of a URL, for failure texts: never its query, which may carry a signature.
QString describe(const QUrl &url);

} // namespace storage::detail
