/*
 * Talks to the listing service's admin path for its counters, and recomputes locally the names and
 * contents of its blobs, so that a test can compare downloads without a reference copy. call()
 * blocks its caller in a nested event loop, during which other events of the thread are served.
 */
#include "common/listingfake.h"

#include <stdexcept>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace testsupport {

ListingFake::ListingFake(const QString &endpoint)
    : m_endpoint(endpoint), m_signer(endpoint), m_nam(std::make_unique<QNetworkAccessManager>())
{
}

ListingFake::~ListingFake() = default;

QString ListingFake::link(const QString &container) const
{
    return m_signer.containerLink(container);
}

QJsonObject ListingFake::stats()
{
    return QJsonDocument::fromJson(call("GET")).object();
}

void ListingFake::resetStats()
{
    call("DELETE");
}

QByteArray ListingFake::blobBytes(int i, int size)
{
    QByteArray b(size, '\0');
    // The j >> 8 term keeps 256-byte blocks from repeating: for i = 1, byte 0 is 131 and byte 256
    // is 132.
    for (int j = 0; j < size; ++j)
        b[j] = char((i * 131 + j * 7 + (j >> 8)) & 0xff);
    return b;
}

QString ListingFake::blobName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 8, 10, QLatin1Char('0'));
}

QByteArray ListingFake::call(const QByteArray &verb)
{
    QUrl url(m_endpoint);
    url.setPath(QStringLiteral("/__admin/stats"));
    std::unique_ptr<QNetworkReply> reply(m_nam->sendCustomRequest(QNetworkRequest(url), verb));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not signal again, and the loop would never quit.
    if (!reply->isFinished())
        loop.exec();
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("the listing fake did not answer: " + reply->errorString().toStdString());
    return reply->readAll();
}

} // namespace testsupport
