// The terminal view's side of AzCopy's JSON output: its words, its progress and one result line.
#include "cli/cliview.h"

#include "cli/clitoolmessages.h"
#include "storage/storageerror.h"

namespace vellora::cli {

// Called by appendLog() with m_mutex held, so nothing here may lock it again. Each piece is parsed
// as a whole line; none is held back in m_pending.
void TerminalView::appendToolJson(const QString &text)
{
    m_log += toolTextForLog(text);
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const ToolMessage m = parseToolMessage(line);
        switch (m.kind) {
        case ToolMessage::Kind::NotJson:
        case ToolMessage::Kind::Text: {
            const QString said = storage::redactSecrets(m.kind == ToolMessage::Kind::Text ? m.text : line);
            if (m.problem)
                writeErr(said);
            else
                writeLine(said);
            break;
        }
        case ToolMessage::Kind::Start:
            break;
        case ToolMessage::Kind::Progress: {
            const bool first = !m_progressSeen;
            // Failed and skipped files count as dealt with: 3 done, 1 failed and 1 skipped of 10
            // show "5/10 files". A single file gets no count.
            m_count = m.filesTotal > 1 ? QStringLiteral("%1/%2 files").arg(m.filesDone + m.filesFailed + m.filesSkipped)
                                                                          .arg(m.filesTotal)
                                       : QString();
            // Set before countsToolReceived() and toolBytesDone(), which both depend on it.
            m_toolFiles = m.filesTotal;
            if (!countsToolReceived())
                m_meter.averageOverWholeRun();   // the tool's written bytes move a wave of pieces at a time
            // For a single file with 40 of 100 bytes written and 60 received, the meter gets 60;
            // with 120 received it gets 100, as the total is the cap.
            m_meter.update(toolBytesDone(m.bytesDone, m.bytesTotal), m.bytesTotal, m_clock.elapsed());
            m_progressSeen = true;
            renderProgress(first);
            break;
        }
        case ToolMessage::Kind::End:
            if (m_progressSeen) {
                // Goes before the count is cleared, since the last rendering still shows it.
                endProgressLine();
                m_count.clear();
                m_progressSeen = false;
            }
            if (!m.text.isEmpty())
                writeErr(storage::redactSecrets(m.text));
            writeLine(toolResultLine(m));
            break;
        case ToolMessage::Kind::Other:
            break;
        }
    }
}

} // namespace vellora::cli
