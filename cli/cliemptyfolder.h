#pragma once

#include <QString>

namespace vellora::cli {

// True when a folder download code lists no file to download: an empty folder, a folder of empty
// folders, or a code for an empty file (which is downloaded as a folder of that name). False when a
// file is listed, and when the listing fails for a code that is not an empty file's (a blob's own
// signature, sr=b): the transfer then reports what is wrong.
bool folderCodeListsNothing(const QString &code);

// What standard error says then.
QString nothingToDownloadText();

} // namespace vellora::cli
