#include "cli/clioutcome.h"

namespace vellora::cli {

namespace {

// The titles of the boxes the transfers raise.
const QLatin1String kLinkError("Error");
const QLatin1String kMd5Warning("md5 Warning!");
const QLatin1String kDownloadError("File Download Error");
// The request and the engines say this when the link names nothing they can download.
const QLatin1String kNoValidBlob("Could not find a valid Azure");

bool raised(const SeenOutcome &seen, const QLatin1String &title)
{
    for (const SeenOutcome::Warning &w : seen.warnings) {
        if (w.title == title)
            return true;
    }
    return false;
}

// What the box titled `title` said its message means, if it said.
QString detailOf(const SeenOutcome &seen, const QLatin1String &title)
{
    for (const SeenOutcome::Warning &w : seen.warnings) {
        if (w.title == title && !w.detail.isEmpty())
            return w.detail;
    }
    return {};
}

bool isToolSuccess(const QString &status)
{
    return status == QLatin1String("Completed") || status == QLatin1String("CompletedWithSkipped");
}

Verdict transferVerdict(const RunFacts &facts)
{
    const SeenOutcome &seen = facts.seen;
    for (const SeenOutcome::Warning &w : seen.warnings) {
        if (w.title == kLinkError)
            return {w.message.startsWith(kNoValidBlob) ? BadCode : Failed, {}};
    }
    if (!facts.started)
        return {Failed, QStringLiteral("The download did not start")};
    const ToolFailures &tool = facts.toolFailures;
    if (raised(seen, kMd5Warning) || tool.kind == ToolFailures::Kind::Md5Mismatch) {
        // The built-in engine checked every range on the way: then it is the stored MD5 that is wrong.
        const QString detail = detailOf(seen, kMd5Warning);
        return {Mismatch, detail.isEmpty() ? QStringLiteral("The downloaded file's MD5 differs from the server's: the file may be corrupted")
                                           : QStringLiteral("The downloaded file's MD5 differs from the server's. ") + detail};
    }
    // An interruption that came too late to stop anything ends as the transfer did.
    const bool finished = facts.azcopy ? isToolSuccess(seen.toolFinalStatus)
                                 : (facts.folder ? seen.folderFinished : seen.fileFinished);
    if (seen.resumeShown || (facts.interrupted && !finished))
        return {Interrupted, interruptedText(facts.azcopy, facts.folder)};
    if (tool.kind == ToolFailures::Kind::LocalWrite) {
        return {LocalWrite, facts.localTrouble.isEmpty() ? QStringLiteral("AzCopy could not write the destination: ")
                                                               + tool.reasons.value(0)
                                                         : facts.localTrouble};
    }
    if (raised(seen, kDownloadError))
        return {Failed, {}};
    if (!seen.warnings.isEmpty())
        return {Failed, QStringLiteral("Some files could not be downloaded; run the same command again to retry them")};
    if (facts.azcopy && !isToolSuccess(seen.toolFinalStatus)) {
        QString message = seen.toolFinalStatus.isEmpty() ? QStringLiteral("AzCopy ended without reporting a result")
                                                         : QStringLiteral("AzCopy ended with the status %1").arg(seen.toolFinalStatus);
        for (const QString &reason : tool.reasons)
            message += QStringLiteral("\n  ") + reason;
        if (!seen.toolLogFile.isEmpty())
            message += QStringLiteral("\nAzCopy's log: ") + seen.toolLogFile;
        return {Failed, message};
    }
    return {Done, {}};
}

} // namespace

QString interruptedText(bool azcopy, bool folder)
{
    if (!azcopy)
        return QStringLiteral("Interrupted: run the same command again to continue where it stopped");
    // AzCopy cannot take up a partly written file: it starts it anew (and the stopped run's part is gone).
    if (folder)
        return QStringLiteral("Interrupted: run the same command again to fetch the files still missing; "
                              "a file that was cut off starts again");
    return QStringLiteral("Interrupted: running the same command again starts the file again");
}

Verdict verdictFor(const RunFacts &facts)
{
    const Verdict verdict = transferVerdict(facts);
    // A transfer that failed while its destination cannot be written (a full disk, above all) failed
    // there, whatever the engine's text says.
    if (verdict.status == Failed && facts.started && !facts.localTrouble.isEmpty())
        return {LocalWrite, facts.localTrouble};
    return verdict;
}

} // namespace vellora::cli
