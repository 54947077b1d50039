#pragma once

#include <functional>
#include <memory>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVector>

#include "storage/links.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace storage {

// No blob is larger (the service's own limit is below 200 TiB): a size or range beyond it is an error.
constexpr qint64 kLargestBlobSize = qint64(1) << 48;

struct BlobProperties {
    qint64 size = 0;
    QByteArray contentMd5;   // 16 raw bytes, empty when the blob has none
    QByteArray etag;         // as the service sent it, quotes included
    QDateTime lastModified;  // UTC, whole seconds; invalid when the answer had none
};

// Reads what names a blob's version and content from the headers of a Get Blob Properties answer:
// Content-MD5 (kept when it is 16 bytes), ETag and Last-Modified. `header` gives a header's raw value.
void readVersionHeaders(const std::function<QByteArray(const QByteArray &)> &header, BlobProperties &properties);

struct BlobItem {
    QString name;            // full blob name, decoded
    qint64 size = 0;
    bool isFolderMarker = false;   // hierarchical-namespace directory entry (hdi_isfolder) or name ending in "/"
    QDateTime lastModified;        // UTC, whole seconds; invalid when the listing had none
    QByteArray etag;               // in quotes, as Get Blob Properties gives it; empty when the listing had none
    QByteArray contentMd5;         // 16 raw bytes, empty when the blob has none
    QString unusable;              // why the entry cannot be downloaded (a length no blob can have); "" if it can
};

// Blob operations authorised by a link's own SAS. One client serves one operation or one transfer and
// must be used from the thread that made it; its connections are kept alive between calls.
// Every call blocks until the answer is in (user input is not processed meanwhile), tries transient
// failures again as RetryPolicy::standard() says, and throws StorageError on failure.
class BlobClient {
public:
    explicit BlobClient(const BlobLink &link);
    ~BlobClient();
    BlobClient(const BlobClient &) = delete;
    BlobClient &operator=(const BlobClient &) = delete;

    BlobProperties getProperties();
    // Exactly the bytes [offset, offset + length). A range at or past the end gives an empty result.
    // With a non-empty ifMatch the request carries If-Match and fails when the blob has changed.
    QByteArray getRange(qint64 offset, qint64 length, const QByteArray &ifMatch = {});

private:
    QByteArray fetchRange(const QNetworkRequest &request, qint64 offset, qint64 length, const QString &what);

    BlobLink m_link;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace storage

namespace storage {

// A listing that hands out this many empty pages in a row, each with a new continuation marker, is
// taken as one that never ends.
constexpr int kLongestEmptyRun = 1000;

// List Blobs, flat, every page, for a container link with its SAS (e.g. a folder download code):
// the blobs whose names start with prefix ("" for the whole container), in the service's order.
// pageSize > 0 asks the service for pages of at most that many entries (its own default otherwise).
// Blocking; each page is tried again on transient failures; throws StorageError.
QVector<BlobItem> listBlobs(const QUrl &containerLinkWithSas, const QString &container, const QString &prefix,
                            int pageSize = 0);

// The same listing as a stream: onPage gets the entries in the service's order (ascending by name) in
// batches of a few hundred, while each page is still coming in, so a page of any length takes little
// memory; it returns whether the listing goes on. A failure throws StorageError after the entries before
// it have been handed over. A listing that would never end fails: one that gives a continuation marker
// it gave before (the error names it), or kLongestEmptyRun empty pages in a row.
void listBlobPages(const QUrl &containerLinkWithSas, const QString &container, const QString &prefix,
                   const std::function<bool(const QVector<BlobItem> &)> &onPage, int pageSize = 0);

} // namespace storage
