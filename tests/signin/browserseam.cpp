/*
 * Plays the browser's part in a sign-in with two chained GET requests, recording each stage in
 * public fields for the tests to check.
 */
#include "browserseam.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

signin::BrowserLauncher BrowserSeam::launcher()
{
    // The function captures this, so the seam must outlive its use. Deferring follow() lets the
    // launcher return before any request is sent.
    return [this](const QUrl &url) {
        ++launches;
        lastAuthorizeUrl = url;
        if (mode != Mode::Ignore)
            QTimer::singleShot(0, m_nam.get(), [this, url] { follow(url); });
        return true;
    };
}

void BrowserSeam::follow(const QUrl &url)
{
    QNetworkRequest request(url);
    // Redirects are not followed automatically, so the Location can be recorded and altered first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *authorize = m_nam->get(request);
    QObject::connect(authorize, &QNetworkReply::finished, m_nam.get(), [this, authorize] {
        authorize->deleteLater();
        QUrl redirect = authorize->header(QNetworkRequest::LocationHeader).toUrl();
        lastRedirect = redirect;
        if (!redirect.isValid() || redirect.isEmpty())
            return;   // the identity provider showed an error page: the user is stuck there
        // Only the copy sent on is forged; lastRedirect keeps the provider's answer.
        if (mode == Mode::TamperState) {
            QUrlQuery query(redirect);
            query.removeAllQueryItems(QStringLiteral("state"));
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
            redirect.setQuery(query);
        }
        QNetworkReply *callback = m_nam->get(QNetworkRequest(redirect));
        QObject::connect(callback, &QNetworkReply::finished, m_nam.get(), [this, callback] {
            // Stays 0 when no HTTP answer came.
            lastCallbackStatus = callback->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            callback->deleteLater();
        });
    });
}
