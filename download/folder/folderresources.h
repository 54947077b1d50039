#pragma once

#include <QtGlobal>

#include "download/builtin/fetchbudget.h"

namespace download {

// How many of a folder's files are fetched at once and over how many connections, so that the whole run
// stays within the open files the system allows the program. Every file thread costs open files of its
// own (its event loop and its network access's, the partial file, its record, the digest's reader, and
// the connections its access keeps alive), and every request in flight one connection.
struct FolderResources {
    int fileThreads = 1;   // files fetched at once, at most
    int connections = 1;   // requests in flight for the whole folder, at most
    int requestsPerAccess = 1;   // lanes one network access (and its thread) carries
};

// Requests one network access of a file thread carries, each on a connection of its own: Qt opens up to
// six to a host per access.
constexpr int kFolderRequestsPerAccess = 6;
// Open files one file thread may hold at once: its event loop and its access's, the partial file, its
// record and the digest's reader, and the connections its access keeps alive.
constexpr int kOpenFilesPerFileThread = 5 + kFolderRequestsPerAccess;

// The plan for `connections` wanted under a limit of `openFileLimit` open files (< 0: no limit).
FolderResources planFolderResources(int connections, qint64 openFileLimit);

} // namespace download
