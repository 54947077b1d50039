#pragma once

#include <optional>
#include <QString>

#include "download/downloadflags.h"
#include "download/downloadview.h"
#include "download/transfer.h"

namespace download {

// azcopyDownload() for a given system name instead of the running system's, so that the handling of
// an unsupported system can be tried anywhere.
// `serviceHoldsMd5`: for a file, whether the service holds an MD5 for it (nothing: not known);
// `knownSize`: for a file, its size as the service gave it (-1: not known).
TransferOutcome runAzcopy(const QString &systemName, const QString &sas_url, const QString &saveDirectory,
                          bool isDirectory, const TransferOptions &options, DownloadView &view, DownloadFlags &flags,
                          std::optional<bool> serviceHoldsMd5 = std::nullopt, qint64 knownSize = -1);

// Writes the log text as "download_log.txt" into folder, replacing an older one, in the system's default
// text encoding. False when the file cannot be created or written (for example, folder is a file path).
bool savePausedLog(const QString &folder, const QString &logText);

} // namespace download
