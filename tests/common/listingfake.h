#pragma once

#include <memory>
#include <QJsonObject>
#include <QString>

#include "common/sharedkeyclient.h"

class QNetworkAccessManager;

namespace testsupport {

// The stand-in listing service (VELLORA_TEST_LISTING, tests/services/listing/fake-listing.js): its
// containers are made up from their names, MODE-COUNT-SIZE (see the script for the modes); links are
// signed with the emulator's well-known key, as the service checks them.
class ListingFake {
public:
    explicit ListingFake(const QString &endpoint);   // e.g. VELLORA_TEST_LISTING
    ~ListingFake();

    // A container link with a read-and-list SAS valid for an hour.
    QString link(const QString &container) const;
    // {"list": pages, "get": n, "head": n, "refused": n, "gets": {blob: n}, "openConnections": n, ...}
    QJsonObject stats();
    void resetStats();
    // The made-up bytes of blob i of a container whose blobs are `size` bytes long.
    static QByteArray blobBytes(int i, int size);
    static QString blobName(int i);

private:
    QByteArray call(const QByteArray &verb);
    QString m_endpoint;
    SharedKeyClient m_signer;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace testsupport
