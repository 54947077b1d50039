#pragma once

#include <optional>
#include <QString>

#include "download/folder/namehashes.h"

#include "settings/platform.h"

namespace download {

// Where a blob of a folder download goes: its name relative to the folder, checked so that the file
// stays inside the destination folder and names exactly one file there. Refused on every system (empty
// optional, reason in *why): an empty name, an absolute path, a drive letter, a backslash, empty, "."
// or ".." components and control characters. On "Windows" also: any of < > : " | ? * (":" would open
// an alternate data stream), components ending in a dot or space (Windows drops them, so the name
// would be another one), and device names such as CON, CONIN$, NUL or COM1, also with an extension.
// Returns the name with "/" separators, unchanged otherwise.
std::optional<QString> safeRelativePath(const QString &relativeName, QString *why = nullptr,
                                        const QString &systemName = vellora::operatingSystemName());

// The blob's name relative to the folder prefix ("" or ending in "/"); empty when the name is not under it.
QString nameUnderFolder(const QString &blobName, const QString &folderPrefix);

// The names that one folder download has given out. Two names that differ only in letter case (or in
// the Unicode form of the same letters) are one file on Windows' and macOS' usual disks, and a folder
// downloaded elsewhere may be copied to one: the first such name is taken, each later one is refused,
// on every system, so that no file is merged into another. Names are kept as hashes (16 bytes a name).
class FolderNames {
public:
    // Takes the name, or, when an earlier name coincides with it, returns why it is refused. The same
    // name again is no clash: *again (when given) says so.
    QString claim(const QString &relativeName, bool *again = nullptr);

private:
    NameHashes m_taken;   // folded name -> the name that took it, as hashes
};

} // namespace download
