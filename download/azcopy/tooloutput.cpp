/*
 * Passes the tool's output to the log view in batches and carries out a pause or abort between
 * lines. handleLines() closes a batch at a failure line, a pending pause or the line limit, while
 * idle() covers a silent tool. Both end in honourPause(), which stops the tool, saves the log and
 * sets the buttons. An abort is a pause with global_abort set as well, so one path serves both.
 */
#include "download/azcopy/tooloutput.h"

#include <QDir>

#include "download/azcopy/azcopycommand.h"
#include "download/azcopy/azcopyrunner.h"
#include "download/diagnostics.h"
#include "download/transfers.h"

namespace download {

namespace {
constexpr int kMaxBatchLines = 2000;   // keeps each call on the UI thread short
} // namespace

ToolOutput::ToolOutput(DownloadView &view, DownloadFlags &flags, std::uint64_t generation, QString saveDirectory,
                       std::function<void()> stopTool)
    : m_view(view), m_flags(flags), m_generation(generation), m_saveDirectory(std::move(saveDirectory)),
      m_stopTool(std::move(stopTool))
{
}

void ToolOutput::handleLines(const QStringList &lines)
{
    for (const QString &line : lines) {
        // The batch and the remaining lines are dropped here without touching the view.
        if (stopRequested()) {
            m_batch.clear();
            m_batchLines = 0;
            return;
        }
        m_batch += line;
        ++m_batchLines;
        const bool failed = !m_failedMessage && reportsFailedFiles(line);
        if (!failed && !pauseAsked() && m_batchLines < kMaxBatchLines)
            continue;
        flush();
        if (failed) {
            m_view.warning(QStringLiteral("Warning"),
                           QStringLiteral("Some files failed. Out of disk space? Download will continue with as "
                                          "many files as possible."));
            m_failedMessage = true;
        }
        honourPause();
    }
    flush();
}

void ToolOutput::idle()
{
    if (!pauseAsked()) {
        // The request is gone, so a later one gets its full grace time.
        m_stopAsked.invalidate();
        return;
    }
    // The first idle call only starts the clock; the tool is stopped by the first call at least
    // 5000 ms later.
    if (!m_stopAsked.isValid()) {
        m_stopAsked.start();
        return;
    }
    if (m_stopAsked.elapsed() < kStopGraceMs)
        return;
    flush();
    honourPause();
}

// The pause flag belongs to the newest transfer only.
bool ToolOutput::pauseAsked() const
{
    return m_flags.global_pause.load() == 1 && m_flags.isNewestTransfer(m_generation);
}

void ToolOutput::flush()
{
    if (m_batch.isEmpty())
        return;
    m_view.appendLog(m_batch);
    m_view.scrollLogToEnd();
    m_batch.clear();
    m_batchLines = 0;
}

void ToolOutput::honourPause()
{
    auto controls = m_flags.lockControls();
    // handleLines() calls this after each mid-run flush, often with no pause pending, and the flag
    // may have changed before the lock was obtained.
    if (!pauseAsked())
        return;
    m_flags.global_pause = 0;
    m_stopAsked.invalidate();
    m_stopTool();
    // Appended before logText() is read, so the saved log contains this line too.
    m_view.appendLog(QStringLiteral("Saving paused job information at download_log.txt\n"));
    if (savePausedLog(m_saveDirectory, m_view.logText())) {
        m_savedLog = QDir(m_saveDirectory).filePath(QStringLiteral("download_log.txt"));
    } else {
        m_savedLog.clear();
        writeDiagnostic(QStringLiteral("Could not save log. Single file?"));
    }
    m_view.hideButton(Button::Pause);
    m_view.setButtonEnabled(Button::Pause, true);
    if (m_flags.global_abort.load() == 0) {
        m_stop = Stop::Pause;
        m_view.showButton(Button::Resume);
    } else {
        m_stop = Stop::Abort;
        m_flags.global_abort = 0;
    }
}

} // namespace download
