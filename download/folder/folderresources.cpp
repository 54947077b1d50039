#include "download/folder/folderresources.h"

#include <algorithm>

namespace download {

FolderResources planFolderResources(int connections, qint64 openFileLimit)
{
    FolderResources plan;
    plan.requestsPerAccess = kFolderRequestsPerAccess;
    connections = std::max(1, connections);
    if (openFileLimit < 0) {
        plan.fileThreads = connections;
        plan.connections = connections;
        return plan;
    }
    // What is left beside the program's own, counted as at least two file threads' worth: a very low
    // limit still fetches one file at a time (and a file that cannot be opened says so).
    const qint64 room = std::max<qint64>(openFileLimit - kOwnOpenFiles, 2 * kOpenFilesPerFileThread);
    // Requests in flight past the six of a file thread's first access take further accesses: at most
    // one connection each, and one event loop for every six of them.
    const auto connectionFiles = [](qint64 c) { return c + (c + kFolderRequestsPerAccess - 1) / kFolderRequestsPerAccess; };
    qint64 c = connections;
    while (c > 1 && room - connectionFiles(c) < kOpenFilesPerFileThread)
        --c;
    plan.connections = int(c);
    plan.fileThreads = int(std::clamp<qint64>((room - connectionFiles(c)) / kOpenFilesPerFileThread, 1, connections));
    return plan;
}

} // namespace download
