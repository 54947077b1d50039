#pragma once

#include <optional>
#include <QString>
#include <QStringList>

#include "download/transfer.h"

#include "settings/platform.h"

namespace download {

using vellora::operatingSystemName;
using vellora::resource_path;

// The AzCopy executable's file name for a system name, or nothing for a system without one.
std::optional<QString> azcopyExecutableName(const QString &systemName);

// The tool's whole command line, eight arguments, the executable first. Each one is passed to the
// process as it is, with no shell in between, so nothing in a link or a path can change the command.
QStringList azcopyCommandLine(const QString &executable, const QString &sas_url, const QString &saveDirectory,
                              bool isDirectory);

// Arguments added after the command line: none for the window, whose log shows the tool's own text;
// "--output-type json" once setAzcopyJsonOutput(true) was called (the command line reads the tool's
// progress and results from it).
QStringList azcopyOutputArguments();
void setAzcopyJsonOutput(bool json);

// Arguments that choose a folder's files: --include-regex and --exclude-regex with the patterns of
// `options` (PathFilter::toolRegex), for a folder only. Nothing, and why in *error, when a pattern
// cannot be said to the tool.
std::optional<QStringList> azcopySelectionArguments(const TransferOptions &options, bool isDirectory, QString *error);

// Arguments that hold the tool to `bytesPerSecond` (0: none, and no arguments): "--cap-mbps" in megabits
// per second, at least kLeastCapMbps, and "--block-size-mb" of half a second at that cap (in 64 KiB
// steps, from 64 KiB to the tool's usual 8 MiB). The tool fails a file at once ("request size greater
// than pacer target") when one of its pieces is a second or more at the cap, which is also why it
// cannot be held much lower.
QStringList azcopyRateArguments(qint64 bytesPerSecond);
constexpr double kLeastCapMbps = 1;

// True when an output line reports failed files: a digit 1 to 9 right before " Failed".
bool reportsFailedFiles(const QString &line);

} // namespace download
