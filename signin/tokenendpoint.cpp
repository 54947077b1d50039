/*
 * Encodes the form bodies for an OAuth token endpoint and turns its finished replies into tokens
 * or exceptions. readTokenAnswer takes the body out of the reply once and hands it to
 * oauthFailureText, since a second readAll would find nothing left. Both ways out of
 * oauthFailureText go through redactSecrets, so the server's own words are filtered before they
 * reach an exception.
 */
#include "signin/tokenendpoint.h"

#include <stdexcept>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrl>

#include "storage/storageerror.h"

namespace signin {

QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        // Even an empty pair leaves "=" behind, so the body is empty only before the first field.
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}

QString oauthFailureText(const QString &what, QNetworkReply *reply, const QByteArray &body)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString text = what;
    // Without an HTTP answer the attribute is unset and converts to 0; the network error is then
    // the sole explanation.
    if (status == 0)
        return storage::redactSecrets(text + QStringLiteral(": ") + reply->errorString());
    text += QStringLiteral(": HTTP %1").arg(status);
    // A body that is not a JSON object parses to an empty one, so both members come out empty and
    // the text ends after the status.
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QString error = answer.value(QStringLiteral("error")).toString();
    const QString description = answer.value(QStringLiteral("error_description")).toString();
    if (!error.isEmpty())
        text += QLatin1Char(' ') + error;
    if (!description.isEmpty())
        text += QStringLiteral(": ") + description;
    return storage::redactSecrets(text);
}

TokenAnswer readTokenAnswer(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error(oauthFailureText(QStringLiteral("Token request failed"), reply, body)
                                     .toStdString());
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    TokenAnswer token;
    token.accessToken = answer.value(QStringLiteral("access_token")).toString();
    token.refreshToken = answer.value(QStringLiteral("refresh_token")).toString();
    if (token.accessToken.isEmpty())
        throw std::runtime_error(oauthFailureText(QStringLiteral("Token request failed, no access token"), reply,
                                                  body).toStdString());
    // expires_in is a number of seconds; some servers send it as text.
    const QJsonValue expiresIn = answer.value(QStringLiteral("expires_in"));
    // A missing or unreadable value gives 0, which makes the token expire at the moment it is
    // read; 3600 or "3600" gives an hour from now.
    const qint64 seconds = expiresIn.isString() ? expiresIn.toString().toLongLong() : expiresIn.toInteger();
    token.expiresAt = QDateTime::currentDateTimeUtc().addSecs(seconds);
    return token;
}

} // namespace signin
