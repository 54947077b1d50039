#pragma once

#include <cstdint>
#include <functional>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "download/downloadflags.h"
#include "download/downloadview.h"

namespace download {

// What the AzCopy runner does with each output line of the tool, in order: append it to the log view and
// scroll to the end; warn once per run about failed files; honour a Pause or Abort (stop the tool, note it
// in the log, save the log as download_log.txt in the destination folder, set the buttons).
//
// Lines that arrive together are appended together: a run of lines goes to the screen as one append and
// one scroll, cut right after a line that needs a warning box or that finds the pause flag set. The log
// text and the order of everything in it are the same as when each line is appended on its own; the screen
// merely gets one call for many lines (a busy tool can print thousands of lines a second).
class ToolOutput {
public:
    ToolOutput(DownloadView &view, DownloadFlags &flags, std::uint64_t generation, QString saveDirectory,
               std::function<void()> stopTool);

    void handleLines(const QStringList &lines);
    // The tool printed nothing for a while. A Pause or Abort asked for waits for the tool's next line
    // (its status lines come every two seconds) for at most kStopGraceMs; past that it is honoured
    // without one, so a tool that has gone silent (retrying a name it cannot resolve, for minutes) is
    // still stopped.
    void idle();
    static constexpr int kStopGraceMs = 5000;

    // How the user stopped the tool, if they did: the last pause or abort honoured wins.
    enum class Stop { None, Pause, Abort };
    Stop stop() const { return m_stop; }
    // The log saved when the tool was last stopped; empty when none could be saved.
    QString savedLog() const { return m_savedLog; }

private:
    bool pauseAsked() const;
    void flush();
    void honourPause();

    DownloadView &m_view;
    DownloadFlags &m_flags;
    std::uint64_t m_generation;
    QString m_saveDirectory;
    std::function<void()> m_stopTool;
    bool m_failedMessage = false;   // the failed-files box was shown in this run
    Stop m_stop = Stop::None;
    QString m_savedLog;
    QString m_batch;
    int m_batchLines = 0;
    QElapsedTimer m_stopAsked;   // since the pause was first seen waiting for a line
};

} // namespace download
