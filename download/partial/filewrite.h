#pragma once

#include <functional>
#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>

namespace download {

// Writes `size` bytes at `offset` of the file (opened for reading and writing, unbuffered). On failure
// returns false with "could not write to <file>: <the operating system's reason>" in *error (e.g. "No
// space left on device"): a write that the system takes only in part is carried on, so that the call
// that fails is the one that tells why.
// `osError`, when given, gets the failing call's errno (0 when the system gave none).
bool writeAt(QFileDevice &file, qint64 offset, const char *data, qint64 size, QString *error, int *osError = nullptr);

// Opens the partial file for reading and writing, unbuffered, made when absent, without following a
// symbolic link (which a neighbour could plant to have the download write into another file). On
// failure returns false with "could not open <file>: <reason>" in *error.
// *created tells whether the file was made by this call.
bool openPartialFile(QFile &file, QString *error, bool *created = nullptr);

// Makes the entries of the folder that holds `path` durable: a file made there, or renamed into it,
// stays after a power cut once this returns true. Linux and macOS sync the folder; Windows keeps its
// folders' entries on disk by itself, so nothing is done there. On failure returns false with
// "could not flush the folder <folder> to disk: <reason>" in *error.
bool syncFolderOf(const QString &path, QString *error);
// Tests see every folder synced (before the sync), or none again with an empty watcher.
void setFolderSyncWatcher(std::function<void(const QString &folder)> watcher);

// Makes what was written to the file durable (on disk, not only with the system). On failure returns
// false with "could not flush <file> to disk: <reason>" in *error.
bool syncToDisk(QFileDevice &file, QString *error, int *osError = nullptr);
// The same for the file `fileName` open as `handle` (QFileDevice::handle()), on any thread: bytes
// written through that handle before the call are durable when it returns true.
bool syncHandleToDisk(int handle, const QString &fileName, QString *error, int *osError = nullptr);

} // namespace download
