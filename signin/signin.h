#pragma once

#include <functional>
#include <memory>
#include <QString>
#include <QUrl>

#include "storage/credential.h"

namespace signin {

// Opens the system browser at a URL; tests answer it by following the URL as a browser would.
using BrowserLauncher = std::function<bool(const QUrl &)>;
BrowserLauncher systemBrowser();   // QDesktopServices::openUrl

// A new credential for interactive sign-in in the system browser (authorization code flow with PKCE,
// loopback redirect). Nothing happens until its first token request, which opens the browser.
std::shared_ptr<storage::TokenCredential> getEntraID(const QString &authority, const QString &tenant_id,
                                                     const QString &client_id, BrowserLauncher browser);

// GET <graphEndpoint>/v1.0/me with the credential's Graph token; the member "id" of the answer.
// Throws std::runtime_error (token-free text) when the request fails or the body has no "id".
QString readUserId(storage::TokenCredential &credential, const QString &graphEndpoint);

} // namespace signin
