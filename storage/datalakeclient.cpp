// Stub: replaced by the storage client implementation.
#include "storage/datalakeclient.h"
#include "storage/storageerror.h"
#include <QNetworkAccessManager>
namespace storage {
DataLakeClient::DataLakeClient(const QString &e, const QString &f, TokenCredential &c) : m_endpoint(e), m_fileSystem(f), m_credential(c) {}
DataLakeClient::~DataLakeClient() = default;
QVector<PathEntry> DataLakeClient::listPaths(const QString &) { throw StorageError("not implemented"); }
QString DataLakeClient::getAccessControl(const QString &) { throw StorageError("not implemented"); }
}
