#pragma once

#include <QString>

namespace download {

// A folder code into a folder that holds the program's data folder (the working directory's "data", where
// the download tool lies): refused when the code holds files that would land in the data folder, since a
// downloaded tool there would be run by the next download. Returns the text that says so, or nothing (also
// when the destination does not hold the data folder, or the service cannot be asked: the download then
// goes ahead, and the built-in engine still refuses each such file on its own).
QString programFolderRefusal(const QString &folderCode, const QString &destination);

} // namespace download
