#pragma once

#include <functional>
#include <optional>
#include <QString>

#include "download/azcopy/foldersizing.h"

namespace vellora {

// The files a folder code holds that a sync into `destination` still has to fetch, and their bytes: every
// file of its listing but those whose copy in the destination is not older than the blob (which the sync
// leaves). Nothing when the code is no folder link, the listing fails, or `stop` said to give up.
std::optional<download::FolderSize> folderToFetch(const QString &folderCode, const QString &destination,
                                                  const std::function<bool()> &stop);

} // namespace vellora
