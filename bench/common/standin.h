#pragma once

#include <QString>
#include <QUrl>

namespace bench {

// The stand-in Blob service (tests/services/listing) under the account's host name, as AzCopy needs it:
// `listing` is the stand-in's path-style account URL (VELLORA_TEST_LISTING), `blobHost` the emulator's
// host-style one (VELLORA_TEST_AZURITE_BLOB_HOST), whose host name resolves to this machine.
inline QString standInEndpoint(const QString &listing, const QString &blobHost)
{
    QUrl url(listing);
    url.setHost(QUrl(blobHost).host());
    url.setPath({});
    return url.toString();
}

} // namespace bench
