#pragma once

#include <QString>

namespace storage {

// Something that hands out OAuth 2.0 access tokens, e.g. the signed-in user's credential.
// token() blocks until it has a token and throws std::runtime_error (or a subclass) when it cannot
// get one. Tokens are secrets: never log, show or store them.
class TokenCredential {
public:
    virtual ~TokenCredential() = default;
    virtual QString token(const QString &scope) = 0;
};

// The scope for Azure Storage as a whole.
inline QString storageScope() { return QStringLiteral("https://storage.azure.com/.default"); }

} // namespace storage
