#pragma once

#include <QString>

namespace download {

// Destinations that a download refuses before it writes anything, with the text that says why; an empty
// text lets it go ahead.
//  - A path that exists and is neither a regular file nor a folder (a device such as /dev/null, a pipe,
//    a socket): a download would replace it with a file, or write into a device.
//  - A path in the program's own data folder (the working directory's "data", where the download tool
//    lies): a downloaded "azcopy" or "azcopy.exe" there would be run by the next download.
// A folder that holds the data folder is no destination of this kind; programFolderRefusal() says which
// folder codes may not go into it.
QString destinationRefusal(const QString &destination);

// The program's data folder as destinationRefusal() sees it: absolute, symbolic links resolved.
QString programDataFolder();

// Whether `path` lies in `folder` or is `folder` (both absolute; symbolic links of the parts that exist
// resolved).
bool liesIn(const QString &path, const QString &folder);

// The path with the symbolic links of its longest existing beginning resolved; the rest as given.
QString resolvedPath(const QString &path);

// A partial file or its record that is a symbolic link is refused: writing through it would write into
// whatever file it points at. Returns the text that says so, or nothing.
QString symlinkRefusal(const QString &path);

} // namespace download
