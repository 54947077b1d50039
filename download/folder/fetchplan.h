#pragma once

#include <functional>
#include <optional>
#include <QString>

#include "download/folder/folderlink.h"
#include "download/pathfilter.h"
#include "storage/blobclient.h"

namespace download {

// What a download would fetch, worked out before it starts and without writing anything: for a dry
// run, and to check that the destination's disk can take it.
struct FetchPlan {
    qint64 files = 0;           // files the code holds (those chosen, for a folder)
    qint64 filesToFetch = 0;    // ... of which not already complete at the destination
    qint64 bytesTotal = 0;      // their sizes
    qint64 bytesToFetch = 0;    // what is still missing: a file already complete counts nothing
    qint64 bytesToStore = 0;    // the disk space still to take: a partial file's own blocks are there already
};

// One file of a plan: its path under the code's folder ("" for a file code), and what it still needs.
struct PlannedFile {
    QString relative;
    qint64 size = 0;
    bool complete = false;      // already complete at the destination
    qint64 partialBytes = 0;    // bytes a partial file of it already holds on disk
};

// A file code into `destination` (the file to write), which the caller found `complete` (or not): a
// partial file's kept blocks count as stored.
FetchPlan planFile(const storage::BlobProperties &blob, const QString &destination, bool complete,
                   const std::function<void(const PlannedFile &)> &each = {});

// A folder code into `saveDirectory`, listed page by page (the files are not held in memory). A file
// counts as complete as a folder download takes it (length and modification time). Throws
// storage::StorageError when the listing fails.
FetchPlan planFolder(const FolderLink &folder, const QString &saveDirectory, const PathFilter &filter,
                     const std::function<void(const PlannedFile &)> &each = {});

// The free bytes of the disk that holds `path` (or its nearest folder that exists); nothing when the
// system does not say.
std::optional<qint64> freeBytesAt(const QString &path);

// "The download needs 1.2 GiB, but only 800.0 MiB are free on /data" when `needed` exceeds what is
// free at `path`; nothing when it fits or the free space cannot be read.
std::optional<QString> spaceShortfall(qint64 needed, const QString &path);

} // namespace download
