/*
 * Turns progress values into JSON lines and closes them with one end line. Each progress() call
 * feeds the rate and the remembered state, but a line is written only when it is due. One mutex
 * guards that state and the output, so lines from several threads do not mix. Once end() has run,
 * later calls write nothing, which keeps the end line last.
 */
#include "cli/clijsonprogress.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellora::cli {

using download::OutcomeKind;

// The switch has no default, so a compiler that checks enum switches can point at a kind without a
// name; a value outside the enum falls through to "failed".
QString outcomeName(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Verified: return QStringLiteral("verified");
    case OutcomeKind::Unverified: return QStringLiteral("unverified");
    case OutcomeKind::Empty: return QStringLiteral("empty");
    case OutcomeKind::Md5Mismatch: return QStringLiteral("md5Mismatch");
    case OutcomeKind::Paused: return QStringLiteral("paused");
    case OutcomeKind::Aborted: return QStringLiteral("aborted");
    case OutcomeKind::Left: return QStringLiteral("left");
    case OutcomeKind::Refused: return QStringLiteral("refused");
    case OutcomeKind::NotFound: return QStringLiteral("notFound");
    case OutcomeKind::LocalWrite: return QStringLiteral("localWrite");
    case OutcomeKind::DestinationBusy: return QStringLiteral("destinationBusy");
    case OutcomeKind::ServiceBusy: return QStringLiteral("serviceBusy");
    case OutcomeKind::Network: return QStringLiteral("network");
    case OutcomeKind::Failed: return QStringLiteral("failed");
    case OutcomeKind::Cancelled: return QStringLiteral("cancelled");
    }
    return QStringLiteral("failed");
}

namespace {

// How a command that ended before any transfer said how reads: from its exit status.
QString nameForStatus(ExitCode status)
{
    switch (status) {
    case Done: return outcomeName(OutcomeKind::Verified);
    case Usage: return QStringLiteral("usage");
    case BadCode: return outcomeName(OutcomeKind::NotFound);
    case Refused: return outcomeName(OutcomeKind::Refused);
    case Mismatch: return outcomeName(OutcomeKind::Md5Mismatch);
    case LocalWrite: return outcomeName(OutcomeKind::LocalWrite);
    case Interrupted: return outcomeName(OutcomeKind::Paused);
    case Failed: break;
    }
    return outcomeName(OutcomeKind::Failed);
}

} // namespace

void JsonProgress::progress(const download::TransferProgress &p, bool steppedBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended)
        return;
    // The last total starts at -2, below the -1 of an unknown total, so a single file's first call
    // counts as a new total and clears a rate that is still empty.
    const qint64 now = m_clock.elapsed();
    // A new total (the next file, a growing listing's does not count) or fewer bytes start the rate over.
    if ((!p.folder && p.bytesTotal != m_lastTotal) || p.bytesDone < m_lastDone)
        m_rate.clear();
    if (steppedBytes)
        m_rate.averageOverWholeRun();
    // Added before the interval test, so calls that write no line still count towards the rate.
    m_rate.add(now, p.bytesDone);
    const bool first = m_lastLineMs < 0;
    // Has to be worked out before m_listingDone is overwritten below, or the end of the listing
    // would go unnoticed.
    const bool listingEnded = p.folder && p.listingDone && !m_listingDone;
    m_lastTotal = p.bytesTotal;
    m_lastDone = p.bytesDone;
    m_listingDone = p.listingDone;
    // A folder's total still grows while it is being listed, so reaching it means nothing until
    // the listing is done.
    const bool complete = p.bytesTotal >= 0 && p.bytesDone >= p.bytesTotal && (!p.folder || p.listingDone);
    // With a line at 0 ms, a call at 400 ms is dropped and one at 1000 ms is written. The first
    // call, the end of a listing and a complete transfer do not wait.
    if (!first && !listingEnded && !complete && now - m_lastLineMs < kIntervalMs)
        return;
    m_lastLineMs = now;

    const double rate = m_rate.bytesPerSecond();
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("progress"));
    o.insert(QStringLiteral("bytesDone"), p.bytesDone);
    // A default QJsonValue is null, which is how an unknown amount is written.
    o.insert(QStringLiteral("bytesTotal"), p.bytesTotal >= 0 ? QJsonValue(p.bytesTotal) : QJsonValue());
    o.insert(QStringLiteral("bytesPerSecond"), qint64(rate));
    // A complete transfer gives 0 even when no rate is known; an unknown or still growing total
    // gives -1, written as null.
    const qint64 left = p.bytesTotal >= 0 && (!p.folder || p.listingDone)
        ? (p.bytesDone >= p.bytesTotal ? 0 : download::secondsLeft(p.bytesTotal - p.bytesDone, rate))
        : -1;
    o.insert(QStringLiteral("secondsLeft"), left >= 0 ? QJsonValue(left) : QJsonValue());
    o.insert(QStringLiteral("filesDone"), p.folder ? p.filesDone : (complete ? 1 : 0));
    o.insert(QStringLiteral("filesTotal"), p.folder ? p.filesTotal : 1);
    o.insert(QStringLiteral("listingDone"), p.listingDone);
    write(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void JsonProgress::end(std::optional<OutcomeKind> kind, ExitCode status, bool codeExpired)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended)
        return;
    m_ended = true;
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("end"));
    o.insert(QStringLiteral("outcome"), kind ? outcomeName(*kind) : nameForStatus(status));
    o.insert(QStringLiteral("exitStatus"), int(status));
    // Written only when true; a reader takes a missing key as false.
    if (codeExpired)
        o.insert(QStringLiteral("codeExpired"), true);
    write(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The caller holds m_mutex, which is not recursive, so it must not be locked again here. The flush
// hands each line to a reader at the other end of a pipe at once, where stdio would otherwise hold
// it back.
void JsonProgress::write(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

} // namespace vellora::cli
