#pragma once

#include <memory>
#include <QString>
#include <QVector>

#include "storage/credential.h"

class QNetworkAccessManager;

namespace storage {

struct PathEntry {
    QString name;          // path from the file system root, no leading "/"
    bool isDirectory = false;
    qint64 contentLength = 0;
};

// Data Lake Storage Gen2 operations on one file system, authorised by bearer tokens that the credential
// gives for Azure Storage. Blocking; throws StorageError (or the credential's own failure).
class DataLakeClient {
public:
    // accountEndpoint ends in "/", e.g. https://account.dfs.core.windows.net/
    DataLakeClient(const QString &accountEndpoint, const QString &fileSystem, TokenCredential &credential);
    ~DataLakeClient();

    // One level under directory ("" for the root), every page, in the service's order.
    QVector<PathEntry> listPaths(const QString &directory);
    // The "x-ms-acl" text of one path.
    QString getAccessControl(const QString &path);

private:
    QString m_endpoint;
    QString m_fileSystem;
    TokenCredential &m_credential;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace storage
