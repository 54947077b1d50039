#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "download/transfer.h"

namespace download {

// The figures of one of the tool's JSON Progress or EndOfJob messages (their MessageContent).
struct JobFigures {
    QString jobStatus;       // "InProgress", "Completed", "Failed", ...
    qint64 bytesDone = 0;    // bytes written (never more than the total)
    qint64 bytesTotal = 0;   // bytes the job is expected to move
    int filesDone = 0, filesFailed = 0, filesSkipped = 0, filesTotal = 0;
};
JobFigures jobFigures(const QJsonObject &content);

// How far the tool's job is, from its output lines: its JSON progress messages (--output-type json), or
// its status lines ("12.5 %, 3 Done, 0 Failed, 1 Pending, 0 Skipped, 4 Total, ..."), which tell files but
// no bytes; and, of a single file, what the system says the tool has received, which moves while the
// written bytes wait for a wave of pieces.
class ToolProgress {
public:
    explicit ToolProgress(bool folder) : m_folder(folder) {}
    // True when one of the lines told something new.
    bool take(const QStringList &lines);
    // Bytes the tool has received so far; -1 where the system does not tell.
    void received(qint64 bytes) { m_received = bytes; }
    TransferProgress progress() const;
    // The last progress, once the tool has ended (`succeeded`: it exited with 0). Its exit does not say
    // whether the service held an MD5 to check against, so a success is never claimed as verified.
    TransferProgress finished(bool succeeded) const;

private:
    bool m_folder;
    bool m_known = false;    // a line with figures has been seen
    JobFigures m_figures;
    bool m_bytesKnown = false;   // the figures hold bytes (JSON)
    qint64 m_received = -1;
};

} // namespace download
