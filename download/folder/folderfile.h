#pragma once

#include <functional>
#include <QString>

#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/fetchbudget.h"
#include "download/failure.h"
#include "download/folder/folderintake.h"
#include "download/folder/folderlink.h"

namespace download {

// How one file of a folder ended: its line in the log, and what the folder counts of it.
struct FolderFileEnd {
    enum class Kind {
        Done,      // complete (fetched now, or already there)
        Failed,    // see line and cause
        Stopped,   // a pause or a stop ended it: see stop
    };
    Kind kind = Kind::Failed;
    QString line;              // Done and Failed: the file's line in the log
    bool verified = false;     // Done: its digest matched the service's (or it had nothing to differ)
    bool unverified = false;   // Done: the service had no MD5 to compare it with
    bool mismatched = false;   // Failed: its digest differed from the service's MD5
    FailureCause cause;        // Failed: what failed, the service or the disk
    ChunkedControls::Next stop = ChunkedControls::Next::Go;   // Stopped: why
};

// One file of `folder` on a file thread: found complete already, or fetched through the ranged
// single-file download (`fetch` holds the thread's connections). A completed file takes the blob's
// Last-Modified, by which a later run knows it as complete. `grown` hears the file's bytes as they come.
FolderFileEnd fetchFolderFile(const FolderLink &folder, const FolderFile &f, ChunkedControls &controls,
                              FetchContext &fetch, const std::function<void(qint64 grown)> &grown);

} // namespace download
