/*
 * Sends one HEAD request for the blob without blocking, and later turns its reply into properties,
 * running a local event loop only if the reply is still outstanding.
 */
#include "download/builtin/closingproperties.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "download/builtin/fetchtrace.h"
#include "storage/httpexchange.h"

namespace download {

ClosingProperties::ClosingProperties(const QUrl &url, QNetworkAccessManager &nam) : m_url(url), m_nam(nam) {}

ClosingProperties::~ClosingProperties()
{
    delete m_reply;   // closes its connection if it is still open, without reporting a failure
}

void ClosingProperties::send()
{
    // The reply is kept even after a failure, so a failed call is not repeated either.
    if (m_reply)
        return;
    qCDebug(lcFetch, "closing properties sent");
    m_reply = m_nam.head(storage::detail::makeRequest(m_url));
}

std::optional<storage::BlobProperties> ClosingProperties::take()
{
    send();
    // A reply already finished will not emit finished again, so the loop would never quit.
    if (!m_reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    qCDebug(lcFetch, "closing properties answered");
    // Without an HTTP answer the attribute is invalid and this gives 0.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_reply->error() != QNetworkReply::NoError || status != 200)
        return std::nullopt;
    storage::BlobProperties properties;
    storage::readVersionHeaders([this](const QByteArray &name) { return m_reply->rawHeader(name); }, properties);
    return properties;
}

} // namespace download
