// Making the sign-in credential for the organisation's directory.
#include "signin/signin.h"

#include <QDesktopServices>

#include "signin/entraidcredential.h"

namespace signin {

BrowserLauncher systemBrowser()
{
    // A false result, when no browser could be opened, makes the interactive sign-in fail at once
    // instead of waiting for its timeout.
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

std::shared_ptr<storage::TokenCredential> getEntraID(const QString &authority, const QString &tenant_id,
                                                     const QString &client_id, BrowserLauncher browser,
                                                     std::chrono::milliseconds signInTimeout)
{
    QString base = authority;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString endpoint = base + QLatin1Char('/') + tenant_id + QStringLiteral("/oauth2/v2.0/");
    // No request is sent yet; sign-in waits for the first token() call, which must come from the
    // thread that runs this line.
    return std::make_shared<EntraIdCredential>(QUrl(endpoint + QStringLiteral("authorize")),
                                               QUrl(endpoint + QStringLiteral("token")), client_id,
                                               std::move(browser), signInTimeout);
}

} // namespace signin
