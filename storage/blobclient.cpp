// Stub: replaced by the storage client implementation.
#include "storage/blobclient.h"
#include "storage/storageerror.h"
#include <QNetworkAccessManager>
namespace storage {
BlobClient::BlobClient(const BlobLink &link) : m_link(link) {}
BlobClient::~BlobClient() = default;
BlobProperties BlobClient::getProperties() { throw StorageError("not implemented"); }
QByteArray BlobClient::getRange(qint64, qint64, const QByteArray &) { throw StorageError("not implemented"); }
QVector<BlobItem> listBlobs(const QUrl &, const QString &, const QString &) { throw StorageError("not implemented"); }
}
