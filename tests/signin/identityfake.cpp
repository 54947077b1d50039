/*
 * Sends blocking HTTP requests to the fake provider's test endpoints, each through a local event
 * loop that runs until the reply finishes.
 */
#include "identityfake.h"

#include <memory>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace identityfake {

static QByteArray call(const QByteArray &verb, const QUrl &url, bool *ok)
{
    QNetworkAccessManager nam;
    // Declared after the manager, so the reply is destroyed first.
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(QNetworkRequest(url), verb));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Entering the loop after finished() was already emitted would wait forever.
    if (!reply->isFinished())
        loop.exec();
    *ok = reply->error() == QNetworkReply::NoError;
    return reply->readAll();
}

bool failNext(const QString &idp, const QString &what)
{
    bool ok = false;
    call("POST", QUrl(idp + QStringLiteral("/test/fail-next?what=") + what), &ok);
    return ok;
}

bool setTokenLifetime(const QString &idp, int seconds)
{
    bool ok = false;
    call("POST", QUrl(idp + QStringLiteral("/test/token-lifetime?seconds=%1").arg(seconds)), &ok);
    return ok;
}

QJsonObject stats(const QString &idp)
{
    // The flag is ignored: a body that is not JSON gives an empty object.
    bool ok = false;
    return QJsonDocument::fromJson(call("GET", QUrl(idp + QStringLiteral("/test/stats")), &ok)).object();
}

} // namespace identityfake
