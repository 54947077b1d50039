#pragma once

#include <optional>
#include <QString>
#include <QStringList>

#include "download/transfer.h"

namespace download {

// How AzCopy's job ended, as the tool tells it: its final status and figures (from its summary text or
// its JSON messages), where its log is, and, for a job that did not complete, the failures its log names.
class ToolResult {
public:
    // Every output line, in order.
    void watch(const QStringList &lines);

    QString jobStatus() const { return m_status; }   // "" while the tool has said none
    QString logFile() const { return m_logFile; }

    // The outcome of a tool that ended by itself with `exitCode` (-1: it crashed). `serviceHoldsMd5`:
    // for a single file, whether the service holds an MD5 for it (the tool can only check one that is
    // there); nothing when that is not known.
    TransferOutcome outcome(int exitCode, bool folder, std::optional<bool> serviceHoldsMd5) const;

private:
    void watchText(const QString &line);

    QString m_status;
    QString m_logFile;
    QString m_error;         // the job's own error text, where it gave one
    bool m_counted = false;  // the figures below were given
    qint64 m_done = 0, m_failed = 0, m_skipped = 0;
};

} // namespace download
