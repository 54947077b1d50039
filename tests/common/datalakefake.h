#pragma once

#include <memory>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QNetworkAccessManager;

namespace testsupport {

// Drives the fake Data Lake endpoint (VELLORA_TEST_DATALAKE) through its admin calls. The tree format
// is described at the top of tests/services/datalake/fake-datalake.js; in short:
//   {"filesystem": "data", "pageSize": 2, "entries": [{"path": "a", "dir": true, "acl": "user:ID:r-x"},
//                                                    {"path": "a/b.txt", "size": 12, "acl": "..."}]}
// Every call blocks and throws std::runtime_error when the fake cannot be reached or refuses.
class DataLakeFake {
public:
    explicit DataLakeFake(const QString &endpoint);   // e.g. VELLORA_TEST_DATALAKE
    ~DataLakeFake();

    void putTree(const QJsonObject &tree);   // also resets the counters
    // {"listPaths": pages served, "getAccessControl": n, "refused": n, "calls": [...]}
    QJsonObject stats();
    int listPathsCalls() { return stats().value("listPaths").toInt(); }
    int accessControlCalls() { return stats().value("getAccessControl").toInt(); }
    void resetStats();

    // Helpers for tree descriptions.
    static QJsonObject folder(const QString &path, const QString &acl);
    static QJsonObject file(const QString &path, qint64 size, const QString &acl);

private:
    QByteArray call(const QByteArray &verb, const QString &path, const QByteArray &body = {});
    QString m_endpoint;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace testsupport
