#include "app/transferfigures.h"

namespace vellora {

using download::OutcomeKind;
using download::TransferOutcome;
using download::TransferProgress;

void TransferFigures::restart()
{
    m_latest = TransferProgress();
    m_rate.clear();
    m_seen = false;
}

void TransferFigures::update(const TransferProgress &progress, qint64 nowMs)
{
    // Fewer bytes than before: the transfer started over (a file fetched anew), so the rate does too.
    if (m_seen && progress.bytesDone < m_latest.bytesDone)
        m_rate.clear();
    m_latest = progress;
    m_seen = true;
    m_rate.add(nowMs, progress.bytesDone);
}

StripTexts TransferFigures::texts() const
{
    StripTexts t;
    if (!m_seen)
        return t;
    const TransferProgress &p = m_latest;
    // While a folder is still being listed its totals only grow: they are what is known so far.
    const bool totalsFinal = !p.folder || p.listingDone;
    const bool knownTotal = p.bytesTotal >= 0;
    const QString soFar = totalsFinal ? QString() : QStringLiteral(" so far");

    t.amounts = download::formatBytes(p.bytesDone);
    if (knownTotal)
        t.amounts += QStringLiteral(" of ") + download::formatBytes(p.bytesTotal) + soFar;
    if (knownTotal && p.bytesTotal > 0) {
        t.barKnown = true;
        t.permille = int(qBound(qint64(0), p.bytesDone * 1000 / p.bytesTotal, qint64(1000)));
        if (totalsFinal)
            t.percent = QStringLiteral("%1 %").arg(t.permille / 10);
    } else if (knownTotal && totalsFinal) {
        t.barKnown = true;   // nothing to fetch: full at once
        t.permille = 1000;
        t.percent = QStringLiteral("100 %");
    }
    // Files once some are known, or the listing has found none.
    if (p.folder && (p.filesTotal > 0 || totalsFinal))
        t.files = QStringLiteral("%1 of %2 files%3").arg(p.filesDone).arg(p.filesTotal).arg(soFar);

    switch (p.verification) {
    case TransferProgress::Verification::Verifying:
        t.timeLeft = QStringLiteral("checking the MD5");
        return t;
    case TransferProgress::Verification::Pending:
        break;
    default:
        return t;   // every byte is in
    }
    const double rate = m_rate.bytesPerSecond();
    if (rate > 0) {
        t.rate = download::formatBytes(qint64(rate)) + QStringLiteral("/s");
        if (knownTotal && totalsFinal && p.bytesDone < p.bytesTotal)
            t.timeLeft = download::formatDuration(download::secondsLeft(p.bytesTotal - p.bytesDone, rate))
                         + QStringLiteral(" left");
    }
    return t;
}

namespace {

QString localTrouble(const TransferOutcome &o)
{
    switch (o.local) {
    case download::LocalError::NoSpace: return QStringLiteral("the disk is full");
    case download::LocalError::NoPermission: return QStringLiteral("not allowed to write to the destination");
    case download::LocalError::ReadOnly: return QStringLiteral("the destination is read-only");
    default: return QStringLiteral("could not write to the destination");
    }
}

// A folder's files by how they ended: "12 files, 3 not verified (...), 1 failed".
QString folderCounts(const TransferOutcome &o)
{
    QString text = QStringLiteral("%1 %2").arg(o.filesDone).arg(QLatin1String(o.filesDone == 1 ? "file" : "files"));
    if (o.filesUnverified > 0)
        text += QStringLiteral(", %1 not verified (the service holds no MD5 for them)").arg(o.filesUnverified);
    if (o.filesMismatched > 0)
        text += QStringLiteral(", %1 with an MD5 that did not match").arg(o.filesMismatched);
    if (o.filesFailed > 0)
        text += QStringLiteral(", %1 failed").arg(o.filesFailed);
    return text;
}

// The words for the outcome's kind, without a folder's counts.
QString kindWords(const TransferOutcome &o)
{
    switch (o.kind) {
    case OutcomeKind::Verified:
        return o.folder ? QStringLiteral("Done, verified (every MD5 matched)") : QStringLiteral("Done, verified (MD5 matched)");
    case OutcomeKind::Unverified:
        if (o.folder)
            return QStringLiteral("Done, not all verified");
        // The built-in engine checked every range it fetched against the MD5 the service sent with it
        // (the log says that the service holds none for the whole file).
        if (o.rangesChecked > 0)
            return QStringLiteral("Done, verified in transit (all %1 ranges matched)").arg(o.rangesChecked);
        return QStringLiteral("Done, not verified (the service holds no MD5 for this file)");
    case OutcomeKind::Empty:
        return o.folder ? QStringLiteral("Nothing to download: the folder holds no file")
                        : QStringLiteral("Done: the file is empty");
    case OutcomeKind::Md5Mismatch:
        return o.folder ? QStringLiteral("Done, but not every MD5 matched")
                        : QStringLiteral("Done, but the MD5 did not match: the file may be corrupted");
    case OutcomeKind::Paused:
        return QStringLiteral("Paused: what is downloaded is kept; Resume continues");
    case OutcomeKind::Aborted:
        return QStringLiteral("Stopped: what is downloaded is kept; downloading again to the same place continues");
    case OutcomeKind::Left:
        return QStringLiteral("Stopped");
    case OutcomeKind::Refused:
        return QStringLiteral("Failed: the service refused the download code (not valid, expired or no read)");
    case OutcomeKind::NotFound:
        return QStringLiteral("Failed: nothing is at this address");
    case OutcomeKind::LocalWrite:
        return QStringLiteral("Failed: ") + localTrouble(o);
    case OutcomeKind::DestinationBusy:
        return QStringLiteral("Failed: another download is writing into this destination");
    case OutcomeKind::ServiceBusy:
        return QStringLiteral("Failed: the service stayed busy; try again later");
    case OutcomeKind::Network:
        return QStringLiteral("Failed: the service could not be reached");
    case OutcomeKind::Cancelled:
        return QStringLiteral("Not started: no destination was chosen");
    case OutcomeKind::Failed:
        break;
    }
    // A folder's failed files say it in the counts; a file's failure in its detail's first line (the
    // whole detail is the line's tool tip).
    if (!o.folder && !o.detail.isEmpty())
        return QStringLiteral("Failed: ") + o.detail.section(QLatin1Char('\n'), 0, 0);
    return QStringLiteral("Failed");
}

} // namespace

QString outcomeLine(const TransferOutcome &o)
{
    QString line = kindWords(o);
    if (o.folder && o.kind != OutcomeKind::Empty && o.filesDone + o.filesFailed > 0)
        line += line.contains(QLatin1Char(':')) ? QStringLiteral(" (") + folderCounts(o) + QLatin1Char(')')
                                                : QStringLiteral(": ") + folderCounts(o);
    return line;
}

} // namespace vellora
