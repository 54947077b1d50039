/*
 * Turns AzCopy's output and exit code into one TransferOutcome. Lines enter through watch(), which
 * reads JSON messages itself and hands plain text to watchText(); both fill the same members, so a
 * later line replaces what an earlier one gave. outcome() combines those members once the tool has
 * ended, and turns to the tool's log only when the job did not complete.
 */
#include "download/azcopy/toolresult.h"

#include <QRegularExpression>

#include "download/azcopy/toolmessages.h"
#include "download/failure.h"

namespace download {

namespace {

const QLatin1String kFinalStatus("Final Job Status: ");
const QLatin1String kLogLocation("Log file is located at: ");

// The match is exact: an empty status, or one such as "CompletedWithErrors", counts as not
// completed and sends outcome() to the log.
bool completed(const QString &status)
{
    return status == QLatin1String("Completed") || status == QLatin1String("CompletedWithSkipped");
}

OutcomeKind kindOf(const ToolFailures &failures)
{
    switch (failures.kind) {
    case ToolFailures::Kind::Md5Mismatch:
        return OutcomeKind::Md5Mismatch;
    case ToolFailures::Kind::LocalWrite:
        return OutcomeKind::LocalWrite;
    case ToolFailures::Kind::Refused:
        return OutcomeKind::Refused;
    case ToolFailures::Kind::NotFound:
        return OutcomeKind::NotFound;
    case ToolFailures::Kind::None:
    case ToolFailures::Kind::Other:
        break;
    }
    // The log named no specific cause, so the HTTP status decides: only ServiceBusy is kept apart,
    // any other kind becomes Failed.
    return serviceFailure(failures.httpStatus).kind == OutcomeKind::ServiceBusy ? OutcomeKind::ServiceBusy
                                                                              : OutcomeKind::Failed;
}

} // namespace

void ToolResult::watch(const QStringList &lines)
{
    for (const QString &line : lines) {
        const ToolMessage m = parseToolMessage(line);
        switch (m.kind) {
        case ToolMessage::Kind::NotJson:
            // Trimmed because watchText() compares from the first character and its pattern is
            // anchored at both ends.
            watchText(line.trimmed());
            break;
        case ToolMessage::Kind::Start:
            m_logFile = m.logFile;
            break;
        case ToolMessage::Kind::End:
            m_status = m.jobStatus;
            m_error = m.text;
            m_counted = true;
            m_done = m.filesDone;
            m_failed = m.filesFailed;
            m_skipped = m.filesSkipped;
            break;
        default:
            break;
        }
    }
}

// The tool's summary as text: "Number of File Transfers Completed: 3" (a copy), "Number of Copy
// Transfers Completed: 3" (a sync), ..., "Final Job Status: Completed".
void ToolResult::watchText(const QString &line)
{
    static const QRegularExpression count(
        QStringLiteral("^Number of (?:File |Copy )?Transfers (Completed|Failed|Skipped): (\\d+)$"));
    if (line.startsWith(kFinalStatus)) {
        m_status = line.mid(kFinalStatus.size()).trimmed();
    } else if (line.startsWith(kLogLocation)) {
        m_logFile = line.mid(kLogLocation.size()).trimmed();
    } else if (line.startsWith(QLatin1String("Number of "))) {
        // "Number of File Transfers Failed: 2" captures "Failed" and "2"; a line that does not fit
        // the whole pattern changes nothing, not even m_counted.
        const QRegularExpressionMatch m = count.match(line);
        if (!m.hasMatch())
            return;
        m_counted = true;
        const qint64 n = m.captured(2).toLongLong();
        const QString what = m.captured(1);
        (what == QLatin1String("Completed") ? m_done : what == QLatin1String("Failed") ? m_failed : m_skipped) = n;
    }
}

TransferOutcome ToolResult::outcome(int exitCode, bool folder, std::optional<bool> serviceHoldsMd5) const
{
    TransferOutcome o;
    // Both must agree: a Completed status with exit code 1 still takes the failure branch.
    if (completed(m_status) && exitCode == 0) {
        o.kind = OutcomeKind::Verified;
        // An empty optional does not equal false, so only a known absence of the MD5 changes the
        // kind.
        if (!folder && serviceHoldsMd5 == false) {
            o.kind = OutcomeKind::Unverified;
            o.detail = QStringLiteral("Not verified: the service holds no MD5 for this file to compare with");
        }
    } else {
        const ToolFailures failures = readToolFailures(m_logFile);
        o.kind = kindOf(failures);
        o.local = failures.local;
        o.httpStatus = failures.httpStatus;
        o.detail = m_status.isEmpty() ? QStringLiteral("AzCopy ended without reporting a result")
                                      : QStringLiteral("AzCopy ended with the status %1").arg(m_status);
        if (!m_error.isEmpty())
            o.detail += QStringLiteral(": ") + m_error;
        for (const QString &reason : failures.reasons)
            o.detail += QStringLiteral("\n  ") + reason;
        if (!m_logFile.isEmpty())
            o.detail += QStringLiteral("\nAzCopy's log: ") + m_logFile;
    }
    o.folder = folder;
    // Skipped files count as done: 3 completed, 2 skipped and 1 failed give filesDone 5 and
    // filesFailed 1. Without counts the outcome keeps its defaults.
    if (m_counted) {
        o.filesDone = m_done + m_skipped;
        o.filesFailed = m_failed;
    }
    return o;
}

} // namespace download
