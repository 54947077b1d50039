#pragma once

#include <functional>
#include <QString>

namespace download {

// AzCopy renames each finished file into place without syncing it, so a power cut soon after a
// download that was reported done could lose it. After the tool has ended on its own, this makes what
// it wrote durable before the run says it is over: the file and its folder; for a folder download, the
// whole file system the folder is on (Linux, one call), or each file of the folder written since the
// run began and its folder (macOS). Windows keeps what a program wrote on its own; nothing is done there.
// Returns what could not be synced, or nothing.
QString syncToolOutput(const QString &saveDirectory, bool isDirectory, qint64 startedMsSinceEpoch);

// Tests see each call (the destination), or none again with an empty watcher.
void setToolSyncWatcher(std::function<void(const QString &saveDirectory)> watcher);

} // namespace download
