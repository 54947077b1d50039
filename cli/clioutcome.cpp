#include "cli/clioutcome.h"

#include <QDir>

#include "cli/cliemptyfolder.h"
#include "cli/cliexpiry.h"

namespace vellora::cli {

using download::OutcomeKind;

ExitCode exitCodeFor(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Verified:
    case OutcomeKind::Unverified:
        return Done;
    case OutcomeKind::Empty:
    case OutcomeKind::NotFound:
        return BadCode;
    case OutcomeKind::Md5Mismatch:
        return Mismatch;
    case OutcomeKind::Paused:
    case OutcomeKind::Aborted:
    case OutcomeKind::Left:
        return Interrupted;
    case OutcomeKind::Refused:
        return Refused;
    case OutcomeKind::LocalWrite:
        return LocalWrite;
    case OutcomeKind::DestinationBusy:
    case OutcomeKind::ServiceBusy:
    case OutcomeKind::Network:
    case OutcomeKind::Failed:
    case OutcomeKind::Cancelled:
        return Failed;
    }
    return Failed;
}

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

bool codeExpiredMidway(const RunFacts &facts)
{
    return facts.outcome && facts.outcome->kind == OutcomeKind::Refused && facts.codeExpiry.isValid()
           && facts.endedUtc.isValid() && facts.endedUtc >= facts.codeExpiry;
}

Verdict verdictFor(const RunFacts &facts)
{
    if (!facts.outcome)
        return {facts.interrupted ? Interrupted : Failed,
                facts.interrupted ? interruptedText(facts.azcopy, facts.folder)
                                  : QStringLiteral("The download ended without saying how")};
    const download::TransferOutcome &o = *facts.outcome;
    const ExitCode status = exitCodeFor(o.kind);
    QString message = o.detailShown ? QString() : o.detail;
    switch (o.kind) {
    case OutcomeKind::Md5Mismatch:
        // The built-in engine checked every range on the way: then it is the stored MD5 that is wrong.
        message = o.detail.isEmpty()
            ? QStringLiteral("The downloaded file's MD5 differs from the server's: the file may be corrupted")
            : QStringLiteral("The downloaded file's MD5 differs from the server's. ") + o.detail;
        if (o.folder)
            message = QStringLiteral("%1 of the folder's files differ from the server's MD5: they may be corrupted")
                          .arg(o.filesMismatched);
        break;
    case OutcomeKind::Paused:
    case OutcomeKind::Aborted:
    case OutcomeKind::Left:
        message = interruptedText(facts.azcopy, o.folder || facts.folder);
        if (!o.savedLog.isEmpty())
            message.prepend(QStringLiteral("AzCopy's log so far is saved as %1\n").arg(QDir::toNativeSeparators(o.savedLog)));
        break;
    case OutcomeKind::Verified:
        message.clear();   // done and verified says it all
        break;
    case OutcomeKind::Refused:
        // What was received stays (the built-in engine's partial files, the files AzCopy completed), and
        // a new code for the same files continues from it.
        if (codeExpiredMidway(facts))
            message = expiredMidwayText(facts.codeExpiry, facts.azcopy, o.folder || facts.folder);
        break;
    case OutcomeKind::Empty:
        if (message.isEmpty())
            message = nothingToDownloadText();
        break;
    default:
        break;
    }
    return {status, message};
}

} // namespace vellora::cli
