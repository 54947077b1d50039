#pragma once

#include <optional>
#include <QString>

#include "download/transfer.h"
#include "storage/blobclient.h"

namespace download {

// Whether the destination's disk can take what a download still has to store, checked before it starts
// so that a download that cannot fit is refused before anything is written. Each gives the reason for
// the "Error" box, or nothing: when it fits, and when the size or the free space cannot be learnt (the
// transfer then reports what goes wrong).

// A file of `properties` (nothing: not known) into the file `destination`.
std::optional<QString> fileSpaceShortfall(const std::optional<storage::BlobProperties> &properties,
                                          const QString &destination);

// The folder that `sas_url` names, the files `options` choose of it, into the folder `destination`.
// Lists the folder (a page at a time) unless the free space there cannot be read.
std::optional<QString> folderSpaceShortfall(const QString &sas_url, const QString &destination,
                                            const TransferOptions &options);

} // namespace download
