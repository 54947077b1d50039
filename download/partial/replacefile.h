#pragma once

#include <chrono>
#include <functional>
#include <QDateTime>
#include <QString>

namespace download {

// Gives a finished partial file the destination's name, replacing a file already there in one step
// (the system's own rename, never a delete followed by a rename and never a copy), so that at every
// moment either the old destination or the new file is whole and the partial file is never lost: on
// failure both files are as they were. Paths of any length work, also past Windows' 260 characters.
// A replacement that fails because another program holds one of the files for a moment (an antivirus
// scanner or a sync client on Windows) is tried again for a short while.
// The folder is then synced, so that the new name survives a power cut too.
// Returns an empty string, or the failure's text naming both paths.
QString replaceFile(const QString &partialPath, const QString &destination);

// One attempt: what the system said.
struct ReplaceAttempt {
    bool done = false;
    bool transient = false;   // another program holds a file: worth another try
    QString error;
};
using ReplaceStep = std::function<ReplaceAttempt(const QString &from, const QString &to)>;

// The retrying around one attempt, with the attempt and the pauses given (tests use a scripted step).
QString replaceFileWith(const QString &partialPath, const QString &destination, const ReplaceStep &step,
                        const std::function<void(std::chrono::milliseconds)> &pause);

// Gives a completed file the blob's Last-Modified as its modification time, the mark by which a later
// run knows it holds that version. Returns the failure's text, or nothing (also when lastModified is not
// known).
QString stampModified(const QString &file, const QDateTime &lastModified);

// Windows' form of an absolute path that lifts the 260-character limit: "\\?\C:\dir\file" for a drive
// path, "\\?\UNC\server\share\file" for a network path; a path already in that form, or a device path
// ("\\.\..."), stays as it is.
// Takes the native form (backslashes) of an absolute, cleaned path.
QString windowsLongPath(const QString &nativeAbsolutePath);

} // namespace download
