#pragma once

#include <QByteArray>

namespace signin {

// Proof Key for Code Exchange (RFC 7636), method S256.
struct Pkce {
    QByteArray verifier;    // 43 characters of base64url text from 32 random bytes
    QByteArray challenge;   // base64url(SHA-256(verifier)), no padding
};

Pkce makePkce();
QByteArray pkceChallenge(const QByteArray &verifier);
// base64url text without padding from `bytes` random bytes of the system's secure generator.
QByteArray randomUrlSafeText(int bytes);

} // namespace signin
