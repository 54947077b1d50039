#include "download/azcopy/toolprogress.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace download {

namespace {

const QLatin1String kJsonStart("{\"TimeStamp\"");

qint64 number(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString().toLongLong() : qint64(v.toDouble());
}

} // namespace

JobFigures jobFigures(const QJsonObject &o)
{
    JobFigures f;
    f.jobStatus = o.value(QLatin1String("JobStatus")).toString();
    f.bytesTotal = number(o, "TotalBytesExpected");
    if (f.bytesTotal <= 0)
        f.bytesTotal = number(o, "TotalBytesEnumerated");
    // The bytes written. The tool's other figure, BytesOverWire, counts a piece in full as soon as its
    // answer begins, so with every piece of a file in flight it says 100 % while most of the file is still
    // to come. Written bytes move in steps (a piece is counted once it is in the file), but never ahead.
    f.bytesDone = qMin(number(o, "TotalBytesTransferred"), f.bytesTotal);
    f.filesDone = int(number(o, "TransfersCompleted"));
    f.filesFailed = int(number(o, "TransfersFailed"));
    f.filesSkipped = int(number(o, "TransfersSkipped"));
    f.filesTotal = int(number(o, "FileTransfers"));
    f.listed = o.value(QLatin1String("CompleteJobOrdered")).toBool();
    return f;
}

bool ToolProgress::take(const QStringList &lines)
{
    static const QRegularExpression status(
        QStringLiteral("^\\d+(?:\\.\\d+)? %, (\\d+) Done, (\\d+) Failed, \\d+ Pending, (?:(\\d+) Skipped, )?(\\d+) Total"));
    bool changed = false;
    for (const QString &line : lines) {
        if (line.startsWith(kJsonStart)) {
            const QJsonObject message = QJsonDocument::fromJson(line.trimmed().toUtf8()).object();
            const QString type = message.value(QLatin1String("MessageType")).toString();
            if (type != QLatin1String("Progress") && type != QLatin1String("EndOfJob"))
                continue;
            m_figures = jobFigures(QJsonDocument::fromJson(message.value(QLatin1String("MessageContent")).toString().toUtf8()).object());
            m_bytesKnown = true;
            m_known = changed = true;
            continue;
        }
        const QRegularExpressionMatch m = status.match(line);
        if (!m.hasMatch())
            continue;
        m_figures.filesDone = m.captured(1).toInt();
        m_figures.filesFailed = m.captured(2).toInt();
        m_figures.filesSkipped = m.captured(3).toInt();
        m_figures.filesTotal = m.captured(4).toInt();
        m_known = changed = true;
    }
    return changed;
}

qint64 ToolProgress::receivedOf(qint64 total, qint64 files) const
{
    if (m_received < 0 || total <= 0)
        return -1;
    const qint64 overhead = m_folder ? files * kOverheadPerFile : 0;
    return qBound(qint64(0), m_received - overhead, total);
}

TransferProgress ToolProgress::progress() const
{
    TransferProgress p;
    p.folder = m_folder;
    const bool ended = m_figures.jobStatus == QLatin1String("Completed")
                       || m_figures.jobStatus.startsWith(QLatin1String("CompletedWith"))
                       || m_figures.jobStatus == QLatin1String("Failed");
    p.filesDone = m_figures.filesDone + m_figures.filesFailed + m_figures.filesSkipped;
    p.filesTotal = m_folder ? m_figures.filesTotal : 1;
    if (m_bytesKnown) {
        p.listingDone = !m_folder || m_figures.listed || ended;
        p.bytesTotal = m_figures.bytesTotal;
        p.bytesDone = qMax(m_figures.bytesDone, receivedOf(p.bytesTotal, p.filesTotal));
    } else if (m_knownSize >= 0) {
        // The status lines tell no bytes: what has come, of the size known before the start.
        p.listingDone = true;
        p.filesTotal = qMax(p.filesTotal, m_knownFiles);
        p.bytesTotal = m_knownSize;
        p.bytesDone = qMax<qint64>(0, receivedOf(m_knownSize, p.filesTotal));
    } else {
        p.listingDone = !m_folder || ended;
        if (!m_folder && m_received >= 0)
            p.bytesDone = m_received;   // what has come, of an unknown total
    }
    return p;
}

TransferProgress ToolProgress::finished(bool succeeded) const
{
    TransferProgress p = progress();
    p.listingDone = true;
    if (!succeeded)
        return p;
    if (p.bytesTotal >= 0)
        p.bytesDone = p.bytesTotal;
    if (!m_folder)
        p.filesDone = 1;
    p.verification = TransferProgress::Verification::Unverified;
    return p;
}

} // namespace download
