/*
 * Reads what AzCopy reports in two places: its JSON output and its log file. parseToolMessage()
 * unwraps a line in two steps, because the outer object names the message type and carries the
 * content as a string, which for Init, Progress and EndOfJob holds JSON again. readToolFailures()
 * picks the failure lines out of the log and passes them to toolFailuresIn(), which splits each
 * into status and reason, classifies it and keeps the most telling kind. No state is kept between
 * calls.
 */
#include "download/azcopy/toolmessages.h"

#include "download/azcopy/toolprogress.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace download {

namespace {

const QLatin1String kJsonStart("{\"TimeStamp\"");
const QLatin1String kFailedTransfer("DOWNLOADFAILED");
constexpr int kMaxReasons = 5;

void readFigures(const QJsonObject &o, ToolMessage &m)
{
    const JobFigures f = jobFigures(o);
    m.jobStatus = f.jobStatus;
    m.bytesTotal = f.bytesTotal;
    m.bytesDone = f.bytesDone;
    m.filesDone = f.filesDone;
    m.filesFailed = f.filesFailed;
    m.filesSkipped = f.filesSkipped;
    m.filesTotal = f.filesTotal;
}

// "... DOWNLOADFAILED: <source> : 000 : File Creation Error no space left on device": the status code
// and the part after it.
struct FailedLine {
    int status = 0;
    QString reason;
};

// After the marker, ": <source> : 403 : a : b" splits into ": <source>", "403", "a" and "b"; the
// status becomes 403 and the reason is joined again to "a : b". With fewer than three parts the
// whole rest is the reason and the status is 0, as it is for a code that is not a number.
FailedLine readFailedLine(const QString &line)
{
    const int at = line.indexOf(kFailedTransfer);
    const QString rest = line.mid(at + kFailedTransfer.size());
    const QStringList parts = rest.split(QStringLiteral(" : "));
    if (parts.size() < 3)
        return {0, rest.trimmed()};
    return {parts.at(1).trimmed().toInt(), parts.mid(2).join(QStringLiteral(" : ")).trimmed()};
}

LocalError localErrorNamed(const QString &lowerReason)
{
    // The comparison is case-sensitive, so these texts must stay in lower case like the reason
    // passed in.
    static const struct {
        const char *text;
        LocalError local;
    } local[] = {{"no space left on device", LocalError::NoSpace},   {"not enough space on the disk", LocalError::NoSpace},
                 {"disk quota exceeded", LocalError::NoSpace},       {"permission denied", LocalError::NoPermission},
                 {"access is denied", LocalError::NoPermission},     {"read-only file system", LocalError::ReadOnly}};
    for (const auto &entry : local) {
        if (lowerReason.contains(QLatin1String(entry.text)))
            return entry.local;
    }
    return LocalError::None;
}

// The reason's text is tested before the status, so a failure with "permission denied" in its
// reason is a LocalWrite even with status 403. `local` is left untouched for a digest mismatch.
ToolFailures::Kind kindOf(const FailedLine &failed, LocalError *local)
{
    const QString r = failed.reason.toLower();
    if (r.contains(QLatin1String("md5")) && r.contains(QLatin1String("did not match")))
        return ToolFailures::Kind::Md5Mismatch;
    *local = localErrorNamed(r);
    if (*local != LocalError::None)
        return ToolFailures::Kind::LocalWrite;
    if (failed.status == 401 || failed.status == 403)
        return ToolFailures::Kind::Refused;
    if (failed.status == 404)
        return ToolFailures::Kind::NotFound;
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
    // A line that starts like a message but does not parse, for instance because it is cut short,
    // stays NotJson.
    if (message.isEmpty())
        return m;
    const QString type = message.value(QLatin1String("MessageType")).toString();
    const QString content = message.value(QLatin1String("MessageContent")).toString();
    // From here on the line is a real message, so an unknown type ends as Other.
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
        // An ErrorMsg in a Progress message is ignored; only the final one becomes a problem text.
        if (m.kind == ToolMessage::Kind::End && !error.isEmpty()) {
            m.text = error;
            m.problem = true;
        }
    }
    return m;
}

ToolFailures toolFailuresIn(const QStringList &logLines)
{
    ToolFailures failures;
    for (const QString &line : logLines) {
        if (!line.contains(kFailedTransfer))
            continue;
        const FailedLine failed = readFailedLine(line);
        LocalError local = LocalError::None;
        const ToolFailures::Kind kind = kindOf(failed, &local);
        // A digest that differs says most, then a destination that cannot be written, then a refusal.
        if (failures.kind == ToolFailures::Kind::None || int(kind) < int(failures.kind)) {
            // The order of the enumerators is the ranking: LocalWrite (2) replaces an earlier
            // NotFound (4), but not the reverse. Among equal kinds the first failure keeps its
            // status.
            failures.kind = kind;
            failures.local = local;
            failures.httpStatus = failed.status;
        }
        // The limit holds for the reasons only; later failures still compete for the kind.
        if (failures.reasons.size() < kMaxReasons)
            failures.reasons << failed.reason;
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
        // Testing the raw bytes first spares decoding and storing the other lines of a long log.
        if (line.contains("DOWNLOADFAILED"))
            lines << QString::fromUtf8(line).trimmed();
    }
    return toolFailuresIn(lines);
}

} // namespace download
