#pragma once

#include <memory>
#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

class QNetworkAccessManager;

namespace testsupport {

// The Blob emulator's well-known development account (a published test value).
QString devAccountName();
QByteArray devAccountKey();   // decoded

enum class Md5 { Correct, None, Wrong };

// Arranges test data on an Azurite account with Shared Key authorisation, and makes service SAS links
// to it. accountEndpoint is the account's base URL, e.g. VELLORA_TEST_AZURITE_BLOB
// (http://127.0.0.1:PORT/devstoreaccount1) or VELLORA_TEST_AZURITE_BLOB_HOST
// (http://devstoreaccount1.blob.vellora.test:PORT): "/container/blob" is appended to it.
// Every call blocks and fails the test (QFAIL-style, by throwing std::runtime_error) on an error answer.
class SharedKeyClient {
public:
    explicit SharedKeyClient(const QString &accountEndpoint);
    ~SharedKeyClient();

    void createContainer(const QString &container);   // an existing container is fine
    void deleteContainer(const QString &container);   // a missing container is fine
    // Any size (up to a few hundred MiB): one Put Blob for small blobs with an MD5, else Put Block and
    // Put Block List. Md5::None leaves the blob without a Content-MD5 property, Md5::Wrong stores the
    // MD5 of other bytes. A non-empty contentEncoding is stored as the blob's Content-Encoding.
    void uploadBlob(const QString &container, const QString &name, const QByteArray &data,
                    Md5 md5 = Md5::Correct, const QString &contentEncoding = {});
    // A zero-length blob with the metadata hdi_isfolder=true, as a hierarchical-namespace directory.
    void createFolderMarker(const QString &container, const QString &name);
    void deleteBlob(const QString &container, const QString &name);   // a missing blob is fine
    // The container made afresh with the folder `folder` (its marker) holding `files` (name under the
    // folder -> bytes) and nothing else.
    void freshFolder(const QString &container, const QString &folder, const QMap<QString, QByteArray> &files);

    // URLs without a query: the name is percent-encoded per path segment.
    QString containerUrl(const QString &container) const;
    QString blobUrl(const QString &container, const QString &name) const;

    // Service SAS query texts (no leading "?"), version 2022-11-02, https and http allowed.
    // An expiry in the past gives an already expired SAS.
    QString blobSas(const QString &container, const QString &name, const QString &permissions,
                    const QDateTime &expiry, const QDateTime &start = {}) const;
    QString containerSas(const QString &container, const QString &permissions, const QDateTime &expiry,
                         const QDateTime &start = {}) const;

    // Ready links: URL + "?" + SAS, valid for an hour unless told otherwise.
    QString blobLink(const QString &container, const QString &name, const QString &permissions = QStringLiteral("r"),
                     const QDateTime &expiry = QDateTime::currentDateTimeUtc().addSecs(3600)) const;
    QString containerLink(const QString &container, const QString &permissions = QStringLiteral("rl"),
                          const QDateTime &expiry = QDateTime::currentDateTimeUtc().addSecs(3600)) const;

private:
    struct Answer { int status; QByteArray body; };
    Answer send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                QList<QPair<QByteArray, QByteArray>> headers);
    void sendOk(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                const QList<QPair<QByteArray, QByteArray>> &headers, QList<int> alsoOk = {});
    QString serviceSas(const QString &canonical, const QString &resource, const QString &permissions,
                       const QDateTime &expiry, const QDateTime &start) const;

    QString m_endpoint;   // without a trailing "/"
    QString m_pathPrefix; // the endpoint's own path ("/devstoreaccount1" in path style, else "")
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace testsupport
