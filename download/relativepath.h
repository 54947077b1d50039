#pragma once

#include <optional>
#include <QString>

namespace download {

// Where a blob of a folder download goes: its name relative to the folder, checked so that the file
// stays inside the destination folder. Refused (empty optional, reason in *why): an empty name, an
// absolute path, a drive letter, a backslash, empty, "." or ".." components, control characters, and on
// Windows any ":" (alternate data streams), components ending in a dot or space, and device names.
// Returns the name with "/" separators, unchanged otherwise.
std::optional<QString> safeRelativePath(const QString &relativeName, QString *why = nullptr);

// The blob's name relative to the folder prefix ("" or ending in "/"); empty when the name is not under it.
QString nameUnderFolder(const QString &blobName, const QString &folderPrefix);

} // namespace download
