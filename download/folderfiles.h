#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

namespace download {

// Rules of the files of a folder download.

// The partial file of each destination: destination + ".tmp", unless that name, or the name of its
// record (PartialRecord), is the destination of another blob of the folder or is already given to
// another destination; then ".tmp" is added again until the name is free. So a blob named like
// another blob's partial file ("x" and "x.tmp") is never taken for one. Names are compared without
// regard to case, as some file systems do. The result depends only on the destinations and their
// order, so a later run of the same folder finds the same partial files.
QHash<QString, QString> partialPaths(const QStringList &destinations);

// A file left by an earlier run is complete when it has the blob's length and, as its modification
// time, the blob's Last-Modified (which it is given when it completes), and no partial file lies
// beside it. A blob without a known Last-Modified is never taken as complete.
bool isAlreadyComplete(const QString &destination, const QString &partialPath, qint64 blobSize,
                       const QDateTime &lastModified);

// Gives a completed file the blob's Last-Modified as its modification time. Returns the failure's
// text, or nothing (also when lastModified is not known).
QString stampModified(const QString &destination, const QDateTime &lastModified);

// A file kept although its digest did not match never carries the blob's Last-Modified (its own write
// time could happen to fall in the same second), so a later run fetches it again.
void keepUnconfirmed(const QString &destination, const QDateTime &lastModified);

} // namespace download
