#pragma once

#include <optional>
#include <QString>

#include "download/downloadflags.h"
#include "download/downloadview.h"
#include "download/transfer.h"
#include "download/builtin/piecefetch.h"
#include "storage/blobclient.h"

namespace download {

// The transfer engines. Each runs on its own download worker thread, transfers as `options` say,
// talks to the screen only through `view` and returns how the transfer ended (its caller hands that
// to the view).

// AzCopy as a child process: "sync" for a folder, "copy" for a file. `checked`: the file's properties as
// the caller got them (whether the service holds an MD5 for the tool to check).
TransferOutcome azcopyDownload(const QString &sas_url, const QString &saveDirectory, bool isDirectory,
                               const TransferOptions &options, DownloadView &view, DownloadFlags &flags,
                               const std::optional<storage::BlobProperties> &checked = std::nullopt);

// One blob into saveDirectory + ".tmp", continued from its recorded complete prefix, in pieces fetched
// several at a time as `tuning` says (tests choose small pieces), each range and then the whole file
// checked by MD5 (download/builtin/README.md).
// `checked`: the blob's properties as the caller got them just before (no Get Blob Properties at the start).
TransferOutcome chunksDownload(const QString &sas_url, const QString &saveDirectory, const TransferOptions &options,
                               DownloadView &view, DownloadFlags &flags, const FetchTuning &tuning = defaultFetchTuning(),
                               const std::optional<storage::BlobProperties> &checked = std::nullopt);

// Every blob under the link's folder, each through the chunked engine, into saveDirectory: several files
// at once, sharing tuning.connections connections with their pieces.
TransferOutcome containerDownload(const QString &sas_url, const QString &saveDirectory,
                                  const std::optional<QString> &prefix, const TransferOptions &options,
                                  DownloadView &view, DownloadFlags &flags,
                                  const FetchTuning &tuning = defaultFetchTuning());

} // namespace download
