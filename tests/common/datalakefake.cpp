/*
 * Turns each admin call on the fake Data Lake endpoint into a blocking HTTP request. Setting the
 * tree and reading or clearing the counters all go through call(), which sends the request, runs a
 * local event loop until the reply is finished and throws on any status but 200. The folder and
 * file helpers only build entries for a tree and send nothing.
 */
#include "common/datalakefake.h"

#include <stdexcept>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace testsupport {

DataLakeFake::DataLakeFake(const QString &endpoint)
    : m_endpoint(endpoint), m_nam(std::make_unique<QNetworkAccessManager>())
{
    // The paths added later begin with a slash, so one kept here would be doubled.
    while (m_endpoint.endsWith(QLatin1Char('/')))
        m_endpoint.chop(1);
}

DataLakeFake::~DataLakeFake() = default;

QByteArray DataLakeFake::call(const QByteArray &verb, const QString &path, const QByteArray &body)
{
    QNetworkRequest request(QUrl(m_endpoint + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = m_nam->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished would not emit the signal again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    const QString error = reply->errorString();
    delete reply;
    // Status 0 means no HTTP answer came; the message then carries the network error instead of
    // the body.
    if (status != 200) {
        throw std::runtime_error(QStringLiteral("fake Data Lake %1 %2: %3 %4")
                                     .arg(QString::fromLatin1(verb), path).arg(status)
                                     .arg(status ? QString::fromUtf8(answer) : error).toStdString());
    }
    return answer;
}

void DataLakeFake::putTree(const QJsonObject &tree)
{
    call("PUT", QStringLiteral("/__admin/tree"), QJsonDocument(tree).toJson(QJsonDocument::Compact));
}

QJsonObject DataLakeFake::stats()
{
    return QJsonDocument::fromJson(call("GET", QStringLiteral("/__admin/stats"))).object();
}

void DataLakeFake::resetStats()
{
    call("DELETE", QStringLiteral("/__admin/stats"));
}

QJsonObject DataLakeFake::folder(const QString &path, const QString &acl)
{
    return QJsonObject{{"path", path}, {"dir", true}, {"acl", acl}};
}

QJsonObject DataLakeFake::file(const QString &path, qint64 size, const QString &acl)
{
    return QJsonObject{{"path", path}, {"size", size}, {"acl", acl}};
}

} // namespace testsupport
