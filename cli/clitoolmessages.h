#pragma once

#include <QString>
#include <QStringList>

namespace vellora::cli {

// One line of AzCopy's JSON output (--output-type json), as the command line uses it.
struct ToolMessage {
    enum class Kind {
        NotJson,    // not one of the tool's JSON messages
        Text,       // something the tool says (information, a warning, an error)
        Start,      // the job has begun: where its log is
        Progress,   // the job's figures every few seconds
        End,        // the job's final figures and status
        Other,      // a message the command line has no use for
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

// The text that the log keeps for a run of the tool's JSON messages (whole lines): what the tool said, and
// its result as one line; its progress figures are left out. Other text comes back as it was.
QString toolTextForLog(const QString &text);

// The line that closes a job: "Final Job Status: Completed (3 of 3 files, 0 failed, 0 skipped, 1.2 MiB)".
QString toolResultLine(const ToolMessage &end);

// What the tool's log says about the transfers that failed.
struct ToolFailures {
    enum class Kind { None, Md5Mismatch, LocalWrite, Other };
    Kind kind = Kind::None;      // the most telling kind: a digest that differs, then a local write
    QStringList reasons;         // one per failed transfer, as the log gives it (at most a few)
};
// Reads the tool's log file (its "DOWNLOADFAILED" lines). A missing log gives None.
ToolFailures readToolFailures(const QString &logFile);
// The same for lines already read.
ToolFailures toolFailuresIn(const QStringList &logLines);

} // namespace vellora::cli
