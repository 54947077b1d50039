#pragma once

#include <memory>
#include <QByteArray>
#include <QNetworkRequest>
#include <QSet>
#include <QString>
#include <QVector>

#include "storage/credential.h"
#include "storage/httpexchange.h"

class QNetworkAccessManager;

namespace storage {

struct PathEntry {
    QString name;          // path from the file system root, no leading "/"
    bool isDirectory = false;
    qint64 contentLength = 0;
};

// One page of a listing; an empty continuation means it was the last page.
struct PathPage {
    QVector<PathEntry> entries;
    QByteArray continuation;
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

    // The two calls split into the request (authorised) and the reading of its answer, for callers that
    // keep several requests in flight. `what` names the call in failure texts.
    QNetworkRequest listPathsRequest(const QString &directory, const QByteArray &continuation, QString &what);
    // Also fails when the page's continuation token was seen before (a service that would list forever).
    static PathPage readListPathsAnswer(const detail::HttpAnswer &answer, const QString &what,
                                        QSet<QByteArray> &seenContinuations);
    QNetworkRequest accessControlRequest(const QString &path, QString &what);
    static QString readAccessControlAnswer(const detail::HttpAnswer &answer, const QString &what);

private:
    QString m_endpoint;
    QString m_fileSystem;
    TokenCredential &m_credential;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace storage
