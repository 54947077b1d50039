#pragma once

#include <QString>
#include <QStringList>

#include "download/transfer.h"

namespace download {

// One line of AzCopy's JSON output (--output-type json).
struct ToolMessage {
    enum class Kind {
        NotJson,    // not one of the tool's JSON messages
        Text,       // something the tool says (information, a warning, an error)
        Start,      // the job has begun: where its log is
        Progress,   // the job's figures every few seconds
        End,        // the job's final figures and status
        Other,      // a message nobody here has a use for
    };
    Kind kind = Kind::NotJson;
    QString text;            // Text
    bool problem = false;    // Text: a warning or an error, for standard error
    QString logFile;         // Start
    QString jobStatus;       // Progress, End: "InProgress", "Completed", "Failed", ...
    qint64 bytesDone = 0;    // Progress, End: bytes written (never more than the total)
    qint64 bytesTotal = 0;   // Progress, End: bytes the job is expected to move
    int filesDone = 0, filesFailed = 0, filesSkipped = 0, filesTotal = 0;
};

// Reads one line of the tool's output.
ToolMessage parseToolMessage(const QString &line);

// True when text starts with one of the tool's JSON messages.
bool isToolJson(const QString &text);

// What the tool's log says about the transfers that failed.
struct ToolFailures {
    enum class Kind { None, Md5Mismatch, LocalWrite, Refused, NotFound, Other };
    Kind kind = Kind::None;      // the most telling kind: a digest that differs, then a local write, ...
    LocalError local = LocalError::None;   // LocalWrite: its class, as the tool's reason names it
    int httpStatus = 0;          // the status the service gave the most telling failure, where it gave one
    QStringList reasons;         // one per failed transfer, as the log gives it (at most a few)
};
// Reads the tool's log file (its "DOWNLOADFAILED" lines). A missing log gives None.
ToolFailures readToolFailures(const QString &logFile);
// The same for lines already read.
ToolFailures toolFailuresIn(const QStringList &logLines);

} // namespace download
