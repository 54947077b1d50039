/*
 * Turns the tool's parsed messages into plain text, one line at a time. The log and the terminal
 * view both take the result from toolResultLine(), so they word it alike.
 */
#include "cli/clitoolmessages.h"

#include "cli/cliprogress.h"

namespace vellora::cli {

QString toolResultLine(const ToolMessage &end)
{
    // One arg() call fills all places at once, so a "%1" inside the status would not be replaced
    // in turn.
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
        // Start, Progress and Other leave nothing, so a run of progress messages alone gives an
        // empty string.
        default:
            break;
        }
    }
    return kept;
}

} // namespace vellora::cli
