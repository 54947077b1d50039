#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

class QNetworkReply;

namespace signin {

// application/x-www-form-urlencoded body; every key and value fully percent-encoded ("+" included).
QByteArray formBody(const QList<QPair<QString, QString>> &fields);

// A successful answer of the token endpoint.
struct TokenAnswer {
    QString accessToken;
    QString refreshToken;   // empty when the server sent none
    QDateTime expiresAt;    // UTC
};

// Reads a finished token-endpoint reply. Throws std::runtime_error with the HTTP status and the OAuth
// "error" and "error_description" members (never a token) when it is not a token.
TokenAnswer readTokenAnswer(QNetworkReply *reply);

// "<what>: HTTP <status> <error>: <description>" from an OAuth error body, or the network error.
QString oauthFailureText(const QString &what, QNetworkReply *reply, const QByteArray &body);

} // namespace signin
