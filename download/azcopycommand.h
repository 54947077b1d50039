#pragma once

#include <optional>
#include <QString>
#include <QStringList>

namespace download {

// The running system's name as the tool table knows it: "Windows", "Linux" or "Darwin"; any other
// system gives its own kernel name.
QString operatingSystemName();

// The AzCopy executable's file name for a system name, or nothing for a system without one.
std::optional<QString> azcopyExecutableName(const QString &systemName);

// The path of a run-time resource: the absolute working directory (read at each call), the native
// separator, "data/" and the name. Where the program's executable lies plays no part.
QString toolResourcePath(const QString &name);

// The tool's whole command line, eight arguments, the executable first. Each one is passed to the
// process as it is, with no shell in between, so nothing in a link or a path can change the command.
QStringList azcopyCommandLine(const QString &executable, const QString &sas_url, const QString &saveDirectory,
                              bool isDirectory);

// True when an output line reports failed files: a digit 1 to 9 right before " Failed".
bool reportsFailedFiles(const QString &line);

} // namespace download
