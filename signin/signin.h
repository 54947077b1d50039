#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <QString>
#include <QUrl>

#include "storage/credential.h"

namespace signin {

// Opens the system browser at a URL; tests answer it by following the URL as a browser would.
using BrowserLauncher = std::function<bool(const QUrl &)>;
BrowserLauncher systemBrowser();   // QDesktopServices::openUrl

// How long an interactive sign-in may take before it counts as failed (the user abandoned it).
inline constexpr std::chrono::milliseconds kSignInTimeout = std::chrono::minutes(5);

// A new credential for interactive sign-in in the system browser (authorization code flow with PKCE,
// loopback redirect). Nothing happens until its first token request, which opens the browser; later
// requests, for any scope, are served from its token cache or its refresh token without a prompt.
// The credential must be used on the thread that made it.
std::shared_ptr<storage::TokenCredential> getEntraID(const QString &authority, const QString &tenant_id,
                                                     const QString &client_id, BrowserLauncher browser,
                                                     std::chrono::milliseconds signInTimeout = kSignInTimeout);

// The ".default" scope of the Microsoft Graph endpoint, e.g. https://graph.microsoft.com/.default
QString graphScope(const QString &graphEndpoint);

// GET <graphEndpoint>/v1.0/me with the credential's Graph token; the member "id" of the answer.
// Throws std::runtime_error (token-free text) when the request fails or the body has no "id".
QString readUserId(storage::TokenCredential &credential, const QString &graphEndpoint);

} // namespace signin
