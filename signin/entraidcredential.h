#pragma once

#include <chrono>
#include <memory>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QThread>
#include <QUrl>

#include "signin/signin.h"
#include "storage/credential.h"

class QNetworkAccessManager;

namespace signin {

// The signed-in user's credential: one interactive sign-in in the system browser (authorization code flow
// for a public client, PKCE S256, checked state, redirect to a listener on 127.0.0.1), then tokens for
// other scopes from the refresh token. Tokens live in memory only and never appear in a failure text.
class EntraIdCredential : public storage::TokenCredential {
public:
    EntraIdCredential(const QUrl &authorizeUrl, const QUrl &tokenUrl, const QString &clientId,
                      BrowserLauncher browser, std::chrono::milliseconds signInTimeout);
    ~EntraIdCredential() override;

    QString token(const QString &scope) override;

private:
    struct CachedToken {
        QString value;
        QDateTime expiresAt;   // UTC
    };

    CachedToken signInInteractively(const QString &scope);
    CachedToken redeemRefreshToken(const QString &scope);

    QUrl m_authorizeUrl;
    QUrl m_tokenUrl;
    QString m_clientId;
    BrowserLauncher m_browser;
    std::chrono::milliseconds m_signInTimeout;
    QThread *m_thread;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    QHash<QString, CachedToken> m_tokens;   // by scope
    QString m_refreshToken;
    bool m_busy = false;
};

} // namespace signin
