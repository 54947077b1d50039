#pragma once

#include <optional>
#include <QUrl>

#include "storage/blobclient.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace download {

// The Get Blob Properties that closes a download and gives the Content-MD5 to verify against. It is
// sent once the last piece has been asked for, so that its round trip (and its connection's set-up)
// passes while the last pieces still come in. One attempt: a caller whose call failed keeps the
// properties it started with (every range answer was of that version already). It goes out on `nam`,
// whose connection the caller may have opened ahead.
class ClosingProperties {
public:
    ClosingProperties(const QUrl &url, QNetworkAccessManager &nam);
    ~ClosingProperties();
    ClosingProperties(const ClosingProperties &) = delete;
    ClosingProperties &operator=(const ClosingProperties &) = delete;

    // Sends the call, once; later calls do nothing. On the thread that made this object.
    void send();
    // Sends it unless sent, and waits for its answer: the blob's ETag and Content-MD5 (the size is not
    // taken from it), or nothing when the call failed.
    std::optional<storage::BlobProperties> take();

private:
    QUrl m_url;
    QNetworkAccessManager &m_nam;
    QNetworkReply *m_reply = nullptr;
};

} // namespace download
