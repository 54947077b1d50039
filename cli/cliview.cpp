#include "cli/cliview.h"

#include <QRegularExpression>

#include "cli/clitoolmessages.h"
#include "cli/cliwording.h"
#include "storage/storageerror.h"

namespace vellora::cli {

namespace {

constexpr qint64 kTerminalRedrawMs = 200;   // an updating line needs no more
constexpr qint64 kPlainLineMs = 5000;       // a log file gets a progress line this often at most
// The log is printed as it comes; only its tail is kept (for AzCopy's pause, which saves it), so a
// folder of a million files does not keep a million lines.
constexpr int kKeptLogChars = 1 << 20;

// AzCopy's status line, written every few seconds: "12.5 %, 0 Done, 0 Failed, 1 Pending, ...".
bool isToolStatus(const QString &line)
{
    static const QRegularExpression status(QStringLiteral("^\\d+(\\.\\d+)? %, \\d+ Done, "));
    return status.match(line).hasMatch();
}

} // namespace

void writeText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

TerminalView::TerminalView(Streams streams) : m_streams(streams)
{
    m_clock.start();
}

void TerminalView::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

void TerminalView::appendLog(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (isToolJson(text)) {
        appendToolJson(text);
        return;
    }
    m_log += text;
    if (m_log.size() > 2 * kKeptLogChars)
        m_log.remove(0, m_log.size() - kKeptLogChars);
    if (m_progressSeen) {
        // The progress shown after the last text ends here; its label was that text's last line.
        endProgressLine();
        m_pending.clear();
        m_count.clear();
        m_progressSeen = false;
    }
    // Whole lines are redacted, so a signature split between two texts is caught too.
    m_pending += text;
    int start = 0;
    for (int end = m_pending.indexOf(QLatin1Char('\n')); end >= 0; end = m_pending.indexOf(QLatin1Char('\n'), start)) {
        QString line = storage::redactSecrets(m_pending.mid(start, end - start));
        line.remove(QLatin1Char('\r'));
        if (m_streams.terminal && isToolStatus(line))
            writeStatus(line);
        else
            writeLine(line);
        start = end + 1;
    }
    m_pending.remove(0, start);
}

QString TerminalView::logText()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void TerminalView::showProgress(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool first = !m_progressSeen;
    m_count = text;
    m_progressSeen = true;
    // A new count is worth showing at once on a terminal; a log gets it with the next plain line.
    renderProgress(first || m_streams.terminal);
}

void TerminalView::followToolMessages(bool follow)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_followTool = follow;
}

void TerminalView::setQuiet(bool quiet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quiet = quiet;
}

void TerminalView::setProgressListener(ProgressListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void TerminalView::writeOut(const QString &text)
{
    if (!m_quiet)
        writeText(m_streams.out, text);
}

void TerminalView::reportProgress(const download::TransferProgress &progress)
{
    // The listener may write through this view (a warning): it is called without the lock.
    ProgressListener listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listener = m_listener;
    }
    if (listener)
        listener(progress);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_followTool)
        return;
    m_typedSeen = true;
    // A file's line shows bytes: the value that says how its check ended follows the log's own words.
    using V = download::TransferProgress::Verification;
    if (!progress.folder && progress.verification != V::Pending && progress.verification != V::Verifying)
        return;
    if (progress.folder) {
        FolderProgress folder;
        folder.filesFinished = progress.filesDone;
        folder.filesListed = progress.filesTotal;
        folder.bytesDone = progress.bytesDone;
        folder.bytesListed = qMax<qint64>(0, progress.bytesTotal);
        folder.listingDone = progress.listingDone;
        drawFolder(folder);
    } else if (progress.bytesTotal >= 0) {
        drawBytes(progress.bytesDone, progress.bytesTotal);
    }
}

void TerminalView::reportBytes(qint64 done, qint64 total)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_typedSeen)
        drawBytes(done, total);
}

void TerminalView::drawBytes(qint64 done, qint64 total)
{
    const bool first = !m_progressSeen;
    m_meter.update(done, total, m_clock.elapsed());
    m_progressSeen = true;
    renderProgress(first);
}

void TerminalView::reportToolReceived(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_toolReceived = bytes;
    if (!m_progressSeen || m_meter.total() <= 0 || !countsToolReceived())
        return;
    const qint64 done = toolBytesDone(m_meter.done(), m_meter.total());
    if (done > m_meter.done()) {
        m_meter.update(done, m_meter.total(), m_clock.elapsed());
        renderProgress(false);
    }
}

// Whether AzCopy's progress line counts what it has received: of one file, where the system tells. The
// bytes it has written move a wave of pieces at a time (a piece counts once it is in the file, in
// order), so on a slow link they stand still for most of the file and its time left would be far off.
// A folder counts the bytes written: what the tool receives also holds the listing's pages.
bool TerminalView::countsToolReceived() const
{
    return m_toolFiles <= 1 && m_toolReceived >= 0;
}

qint64 TerminalView::toolBytesDone(qint64 written, qint64 total) const
{
    return countsToolReceived() ? qMax(written, qMin(m_toolReceived, total)) : written;
}

void TerminalView::reportFolder(const FolderProgress &progress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_typedSeen)
        drawFolder(progress);
}

void TerminalView::drawFolder(const FolderProgress &progress)
{
    m_folder.update(progress, m_clock.elapsed());
    renderFolder(progress.listingDone && progress.filesFinished == progress.filesListed);
}

void TerminalView::renderFolder(bool force)
{
    const qint64 now = m_clock.elapsed();
    const qint64 interval = m_streams.terminal ? kTerminalRedrawMs : kPlainLineMs;
    if (!m_folder.known() || (!force && m_lastFolderMs >= 0 && now - m_lastFolderMs < interval))
        return;
    m_lastFolderMs = now;
    if (m_streams.terminal) {
        writeInPlace(m_folder.text());
        m_folderActive = true;
    } else {
        writeOut(m_folder.text() + QLatin1Char('\n'));
    }
}

// The folder's line makes room for a line of the log, and is written again below it.
void TerminalView::wipeFolderLine()
{
    if (!m_folderActive)
        return;
    m_folderActive = false;
    writeOut(QLatin1Char('\r') + QString(m_lastPlain.size(), QLatin1Char(' ')) + QLatin1Char('\r'));
    m_lastPlain.clear();
}

void TerminalView::showButton(download::Button button, download::Placement)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (button == download::Button::Pause)
        m_seen.transferShown = true;
}

void TerminalView::warning(const QString &title, const QString &message)
{
    warningWithDetail(title, message, {});
}

// The detail goes to the closing line through the transfer's outcome (the log said it already).
void TerminalView::warningWithDetail(const QString &title, const QString &message, const QString &detail)
{
    Q_UNUSED(detail);
    std::lock_guard<std::mutex> lock(m_mutex);
    writeErr(storage::redactSecrets(title + QStringLiteral(": ") + message));
}

void TerminalView::reportOutcome(const download::TransferOutcome &outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_seen.outcome)
        m_seen.outcome = outcome;
}

void TerminalView::diagnostic(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const std::optional<QString> worded = terminalWording(line))
        writeErr(storage::redactSecrets(*worded));
}

void TerminalView::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_progressSeen) {
        endProgressLine();
        m_pending.clear();
        m_progressSeen = false;
    }
    if (!m_pending.isEmpty())
        writeLine(storage::redactSecrets(m_pending));
    m_pending.clear();
    endStatusLine();
    if (m_folderActive) {
        m_folderActive = false;
        m_lastPlain.clear();
        writeOut(QStringLiteral("\n"));
    }
}

SeenOutcome TerminalView::seen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

void TerminalView::writeLine(const QString &windowLine)
{
    const std::optional<QString> worded = terminalWording(windowLine);
    if (!worded)
        return;
    const QString &line = *worded;
    if (line.startsWith(QLatin1String("WARNING"))) {
        writeErr(line);
        return;
    }
    endStatusLine();
    if (m_progressActive)
        endProgressLine();
    const bool folderShown = m_folderActive;
    wipeFolderLine();
    writeOut(line + QLatin1Char('\n'));
    if (folderShown)
        renderFolder(true);
}

void TerminalView::writeStatus(const QString &line)
{
    if (m_progressActive)
        endProgressLine();
    writeInPlace(line);
    m_statusActive = true;
}

void TerminalView::endStatusLine()
{
    if (!m_statusActive)
        return;
    m_statusActive = false;
    m_lastPlain.clear();
    writeOut(QStringLiteral("\n"));
}

void TerminalView::writeInPlace(QString line)
{
    if (m_streams.width > 1 && line.size() >= m_streams.width)
        line.truncate(m_streams.width - 1);
    // Spaces wipe what a longer earlier line left behind; no terminal escapes needed.
    const int wipe = m_lastPlain.size() - line.size();
    writeOut(QLatin1Char('\r') + line + QString(qMax(0, wipe), QLatin1Char(' ')));
    m_lastPlain = line;
}

void TerminalView::writeErr(const QString &text)
{
    // A line standing unfinished on the terminal is finished first, so the two do not run together.
    endStatusLine();
    if (m_progressActive)
        endProgressLine();
    if (m_folderActive) {
        m_folderActive = false;
        m_lastPlain.clear();
        writeOut(QStringLiteral("\n"));
    }
    writeText(m_streams.err, text + QLatin1Char('\n'));
}

QString TerminalView::progressLine() const
{
    QString label = storage::redactSecrets(m_pending + m_count).trimmed();
    if (label.isEmpty())
        label = QStringLiteral("Downloading");
    if (!m_meter.hasBytes())
        return label;
    return label + QStringLiteral("  ") + m_meter.text();
}

void TerminalView::renderProgress(bool force)
{
    const qint64 now = m_clock.elapsed();
    const qint64 interval = m_streams.terminal ? kTerminalRedrawMs : kPlainLineMs;
    if (!force && m_lastRenderMs >= 0 && now - m_lastRenderMs < interval)
        return;
    m_lastRenderMs = now;
    const QString line = progressLine();
    if (m_streams.terminal) {
        writeInPlace(line);
        m_progressActive = true;
    } else if (line != m_lastPlain) {
        writeOut(line + QLatin1Char('\n'));
        m_lastPlain = line;
    }
}

void TerminalView::endProgressLine()
{
    if (m_streams.terminal) {
        if (m_progressActive) {
            m_progressActive = false;   // before rendering: the render sets it again
            renderProgress(true);
            m_progressActive = false;
            writeOut(QStringLiteral("\n"));
        }
    } else if (m_progressSeen && progressLine() != m_lastPlain) {
        writeOut(progressLine() + QLatin1Char('\n'));
    }
    m_lastPlain.clear();
    m_lastRenderMs = -1;
    m_meter = ProgressMeter();
}

} // namespace vellora::cli
