// The signed-in user's object id from Microsoft Graph.
#include "signin/signin.h"

#include <memory>
#include <stdexcept>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "signin/localwait.h"
#include "storage/bearer.h"
#include "storage/storageerror.h"

namespace signin {

QString graphScope(const QString &graphEndpoint)
{
    QString base = graphEndpoint;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/.default");
}

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(storage::redactSecrets(text).toStdString());
}

// "HTTP 401 InvalidAuthenticationToken: Access token is empty." from a Graph error body.
QString graphErrorText(int status, const QJsonObject &body)
{
    QString text = status ? QStringLiteral("HTTP %1").arg(status) : QString();
    const QJsonObject error = body.value(QStringLiteral("error")).toObject();
    const QString code = error.value(QStringLiteral("code")).toString();
    const QString message = error.value(QStringLiteral("message")).toString();
    if (!code.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + code;
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return text;
}

} // namespace

QString readUserId(storage::TokenCredential &credential, const QString &graphEndpoint)
{
    QString base = graphEndpoint;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QNetworkRequest request(QUrl(base + QStringLiteral("/v1.0/me")));
    // The network layer would carry the token along a redirect to another host: a redirect is an answer
    // without an id like any other.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    storage::detail::authorize(request, credential, graphScope(graphEndpoint));

    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    request = QNetworkRequest();   // drop the token
    if (waitForReply(reply.get()) == LocalWait::End::Quit)
        fail(QStringLiteral("Microsoft Graph request ended: the program is closing."));

    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 && reply->error() != QNetworkReply::NoError)
        fail(QStringLiteral("Microsoft Graph request failed: ") + reply->errorString());

    // Only the body counts: an answer with an "id" is the user, whatever its status.
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail(QStringLiteral("Microsoft Graph answer is not a JSON object (HTTP %1).").arg(status));
    const QJsonObject user = document.object();
    const QJsonValue id = user.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty()) {
        const QString detail = graphErrorText(status, user);
        fail(QStringLiteral("Microsoft Graph answer has no user id") +
             (detail.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + detail));
    }
    return id.toString();
}

} // namespace signin
