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
    bool listed = false;     // every file of the job is known: its totals are final (CompleteJobOrdered)
};
JobFigures jobFigures(const QJsonObject &content);

// How far the tool's job is, from its output lines: its JSON progress messages (--output-type json), or
// its status lines ("12.5 %, 3 Done, 0 Failed, 1 Pending, 0 Skipped, 4 Total, ..."; a sync leaves out
// Skipped), which tell files but no bytes; and what the system says the tool has received, which moves
// while the written bytes wait for a wave of pieces (a piece counts once it is in the file, and a folder's
// small files only once they are whole).
class ToolProgress {
public:
    // What a folder's tool reads besides the files' bytes, per file: its entry in the listing's pages
    // and the headers of the answer that brings it. More than it is, so that a folder's count of bytes
    // is seldom ahead of what has come.
    static constexpr qint64 kOverheadPerFile = 2048;

    explicit ToolProgress(bool folder) : m_folder(folder) {}
    // True when one of the lines told something new.
    bool take(const QStringList &lines);
    // Bytes the tool has received so far; -1 where the system does not tell.
    void received(qint64 bytes) { m_received = bytes; }
    // A single file's size, or the bytes a folder's tool will fetch, where they are known apart from the
    // tool: its status lines do not tell them.
    void knownSize(qint64 bytes) { m_knownSize = bytes; }
    void knownFolder(qint64 files, qint64 bytes)
    {
        m_knownFiles = files;
        m_knownSize = bytes;
    }
    TransferProgress progress() const;
    // The last progress, once the tool has ended (`succeeded`: it exited with 0). Its exit does not say
    // whether the service held an MD5 to check against, so a success is never claimed as verified.
    TransferProgress finished(bool succeeded) const;

private:
    // The bytes of files received, of a total, from what the tool has read; -1 where nothing tells.
    qint64 receivedOf(qint64 total, qint64 files) const;

    bool m_folder;
    bool m_known = false;    // a line with figures has been seen
    JobFigures m_figures;
    bool m_bytesKnown = false;   // the figures hold bytes (JSON)
    qint64 m_received = -1;
    qint64 m_knownSize = -1;
    qint64 m_knownFiles = 0;
};

} // namespace download
