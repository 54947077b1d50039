#include "cli/clitoolmessages.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cliprogress.h"
#include "download/azcopy/toolprogress.h"

namespace vellora::cli {

namespace {

const QLatin1String kJsonStart("{\"TimeStamp\"");
const QLatin1String kFailedTransfer("DOWNLOADFAILED");
constexpr int kMaxReasons = 5;

void readFigures(const QJsonObject &o, ToolMessage &m)
{
    const download::JobFigures f = download::jobFigures(o);
    m.jobStatus = f.jobStatus;
    m.bytesTotal = f.bytesTotal;
    m.bytesDone = f.bytesDone;
    m.filesDone = f.filesDone;
    m.filesFailed = f.filesFailed;
    m.filesSkipped = f.filesSkipped;
    m.filesTotal = f.filesTotal;
}

// "... DOWNLOADFAILED: <source> : 000 : File Creation Error no space left on device" -> the part after
// the source and the status code.
QString reasonOf(const QString &line)
{
    const int at = line.indexOf(kFailedTransfer);
    QString rest = line.mid(at + kFailedTransfer.size());
    const QStringList parts = rest.split(QStringLiteral(" : "));
    return (parts.size() >= 3 ? parts.mid(2).join(QStringLiteral(" : ")) : rest).trimmed();
}

ToolFailures::Kind kindOf(const QString &reason)
{
    const QString r = reason.toLower();
    if (r.contains(QLatin1String("md5")) && r.contains(QLatin1String("did not match")))
        return ToolFailures::Kind::Md5Mismatch;
    static const char *const local[] = {"no space left on device", "not enough space on the disk", "disk quota exceeded",
                                        "permission denied", "access is denied", "read-only file system"};
    for (const char *text : local) {
        if (r.contains(QLatin1String(text)))
            return ToolFailures::Kind::LocalWrite;
    }
    return ToolFailures::Kind::Other;
}

} // namespace

bool isToolJson(const QString &text)
{
    return text.startsWith(kJsonStart);
}

ToolMessage parseToolMessage(const QString &line)
{
    ToolMessage m;
    if (!isToolJson(line))
        return m;
    const QJsonObject message = QJsonDocument::fromJson(line.trimmed().toUtf8()).object();
    if (message.isEmpty())
        return m;
    const QString type = message.value(QLatin1String("MessageType")).toString();
    const QString content = message.value(QLatin1String("MessageContent")).toString();
    m.kind = ToolMessage::Kind::Other;
    if (type == QLatin1String("Info") || type == QLatin1String("Warning") || type == QLatin1String("Error")) {
        m.kind = ToolMessage::Kind::Text;
        m.text = content.trimmed();
        m.problem = type != QLatin1String("Info");
        return m;
    }
    const QJsonObject inner = QJsonDocument::fromJson(content.toUtf8()).object();
    if (type == QLatin1String("Init")) {
        m.kind = ToolMessage::Kind::Start;
        m.logFile = inner.value(QLatin1String("LogFileLocation")).toString();
    } else if (type == QLatin1String("Progress") || type == QLatin1String("EndOfJob")) {
        m.kind = type == QLatin1String("Progress") ? ToolMessage::Kind::Progress : ToolMessage::Kind::End;
        readFigures(inner, m);
        const QString error = inner.value(QLatin1String("ErrorMsg")).toString().trimmed();
        if (m.kind == ToolMessage::Kind::End && !error.isEmpty()) {
            m.text = error;
            m.problem = true;
        }
    }
    return m;
}

QString toolResultLine(const ToolMessage &end)
{
    return QStringLiteral("Final Job Status: %1 (%2 of %3 files, %4 failed, %5 skipped, %6)")
        .arg(end.jobStatus, QString::number(end.filesDone), QString::number(end.filesTotal),
             QString::number(end.filesFailed), QString::number(end.filesSkipped), formatBytes(end.bytesDone));
}

QString toolTextForLog(const QString &text)
{
    if (!isToolJson(text))
        return text;
    QString kept;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const ToolMessage m = parseToolMessage(line);
        switch (m.kind) {
        case ToolMessage::Kind::NotJson:
            kept += line + QLatin1Char('\n');
            break;
        case ToolMessage::Kind::Text:
            kept += m.text + QLatin1Char('\n');
            break;
        case ToolMessage::Kind::End:
            if (!m.text.isEmpty())
                kept += m.text + QLatin1Char('\n');
            kept += toolResultLine(m) + QLatin1Char('\n');
            break;
        default:
            break;
        }
    }
    return kept;
}

ToolFailures toolFailuresIn(const QStringList &logLines)
{
    ToolFailures failures;
    for (const QString &line : logLines) {
        if (!line.contains(kFailedTransfer))
            continue;
        const QString reason = reasonOf(line);
        const ToolFailures::Kind kind = kindOf(reason);
        // A digest that differs says most, then a destination that cannot be written.
        if (failures.kind == ToolFailures::Kind::None || int(kind) < int(failures.kind))
            failures.kind = kind;
        if (failures.reasons.size() < kMaxReasons)
            failures.reasons << reason;
    }
    return failures;
}

ToolFailures readToolFailures(const QString &logFile)
{
    QFile file(logFile);
    if (logFile.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.contains("DOWNLOADFAILED"))
            lines << QString::fromUtf8(line).trimmed();
    }
    return toolFailuresIn(lines);
}

} // namespace vellora::cli
