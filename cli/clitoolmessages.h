#pragma once

#include <QString>
#include <QStringList>

#include "download/azcopy/toolmessages.h"

namespace vellora::cli {

// AzCopy's JSON output as the command line shows it. The messages themselves are read where the tool
// runs (download/azcopy).
using download::isToolJson;
using download::parseToolMessage;
using download::readToolFailures;
using download::ToolFailures;
using download::toolFailuresIn;
using download::ToolMessage;

// The text that the log keeps for a run of the tool's JSON messages (whole lines): what the tool said, and
// its result as one line; its progress figures are left out. Other text comes back as it was.
QString toolTextForLog(const QString &text);

// The line that closes a job: "Final Job Status: Completed (3 of 3 files, 0 failed, 0 skipped, 1.2 MiB)".
QString toolResultLine(const ToolMessage &end);

} // namespace vellora::cli
