#pragma once

#include <optional>
#include <QString>

#include "storage/blobclient.h"

namespace vellora::cli {

// Whether `file` already holds the blob that `code` names: it has the blob's length and, where the
// service holds an MD5 for the blob, the same digest; where it holds none, a modification time no older
// than the blob's Last-Modified. Returns the line that says so, or nothing when
// the file is missing, differs, or the blob cannot be asked about (the download then goes ahead and
// reports what is wrong). `known`: the blob's properties when they were just asked for.
std::optional<QString> alreadyThere(const QString &code, const QString &file,
                                    const std::optional<storage::BlobProperties> &known = std::nullopt);

} // namespace vellora::cli
