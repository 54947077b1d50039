#pragma once

#include <QNetworkRequest>
#include <QString>

#include "storage/credential.h"

namespace storage::detail {

// Adds "Authorization: Bearer <token>" with a token the credential gives for the scope. Tokens only
// travel encrypted: the request must be HTTPS, unless it stays on this machine (loopback). Throws
// StorageError for any other URL, before the credential is asked.
void authorize(QNetworkRequest &request, TokenCredential &credential, const QString &scope);

} // namespace storage::detail
