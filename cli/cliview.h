#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "cli/cliprogress.h"
#include "cli/folderprogress.h"
#include "download/downloadview.h"

namespace vellora::cli {

// The text in the local encoding, flushed at once.
void writeText(std::FILE *stream, const QString &text);

// What the command line has seen of a transfer.
struct SeenOutcome {
    bool transferShown = false;     // a transfer showed its Pause button (so it has begun)
    std::optional<download::TransferOutcome> outcome;   // how it ended, once it said
};

// The download screen of the command line. Log texts go to standard output: on a terminal the byte
// progress (or AzCopy's status line) is one line rewritten in place, otherwise progress is written as
// plain lines now and then so a log file stays readable. AzCopy's JSON output becomes the same byte
// progress, its words, and one result line in place of its summary. Warnings, "WARNING" lines and diagnostics go to standard error. Every text
// passes the secret redaction first. Safe to call from any thread.
class TerminalView : public download::DownloadView {
public:
    struct Streams {
        std::FILE *out = stdout;
        std::FILE *err = stderr;
        bool terminal = false;   // out is a terminal
        int width = 0;           // its width in columns, 0 when unknown
    };
    explicit TerminalView(Streams streams);

    void clearLog() override;
    void appendLog(const QString &text) override;
    void scrollLogToEnd() override {}
    QString logText() override;
    void showProgress(const QString &text) override;
    // The built-in engine's progress: of a file, the bytes on the progress line; of a folder, one line
    // kept below the log on a terminal, a plain line now and then otherwise. Once an engine has
    // published a whole progress value, the older byte and folder reports are not drawn again.
    void reportProgress(const download::TransferProgress &progress) override;
    void reportBytes(qint64 done, qint64 total) override;
    void reportToolReceived(qint64 bytes) override;
    void reportFolder(const FolderProgress &progress) override;
    // Nothing of the transfer's own on standard output (--quiet, --progress=json): warnings and errors
    // still go to standard error.
    void setQuiet(bool quiet);
    // Called with every progress value an engine publishes, from the engine's thread, before it is drawn.
    using ProgressListener = std::function<void(const download::TransferProgress &)>;
    void setProgressListener(ProgressListener listener);
    // AzCopy's own messages make the progress line (with what it has received): its runner's whole
    // progress values are not drawn a second time.
    void followToolMessages(bool follow);
    void showButton(download::Button button, download::Placement placement) override;
    void hideButton(download::Button) override {}
    void setButtonEnabled(download::Button, bool) override {}
    // Nobody is there to close a box: it is written to standard error and the transfer goes on.
    void warning(const QString &title, const QString &message) override;
    void warningWithDetail(const QString &title, const QString &message, const QString &detail) override;
    void reportOutcome(const download::TransferOutcome &outcome) override;

    // One line on standard error.
    void diagnostic(const QString &line);
    // Writes what is still held back (an unfinished line, the last progress state).
    void finish();

    SeenOutcome seen() const;

private:
    void appendToolJson(const QString &text);      // AzCopy's JSON messages: its words, progress and result
    void writeLine(const QString &line);           // standard output or, for warnings, standard error
    void writeErr(const QString &text);
    void writeOut(const QString &text);            // standard output, unless quiet
    void writeStatus(const QString &line);         // AzCopy's status line, in place on a terminal
    void endStatusLine();
    void writeInPlace(QString line);
    void renderProgress(bool force);
    void endProgressLine();
    QString progressLine() const;
    void wipeFolderLine();
    bool countsToolReceived() const;
    qint64 toolBytesDone(qint64 written, qint64 total) const;
    void renderFolder(bool force);
    void drawBytes(qint64 done, qint64 total);
    void drawFolder(const FolderProgress &progress);

    mutable std::mutex m_mutex;
    Streams m_streams;
    QString m_log;            // the log's last MiB or two (AzCopy's pause saves it)
    QString m_pending;        // the unfinished last line of the log
    QString m_count;          // the engine's progress count ("3/10")
    ProgressMeter m_meter;
    QElapsedTimer m_clock;
    qint64 m_lastRenderMs = -1;
    QString m_lastPlain;      // the progress line last written as a plain line
    bool m_progressActive = false;   // a progress line stands unfinished on a terminal
    bool m_statusActive = false;     // ... or AzCopy's status line
    bool m_progressSeen = false;     // progress has been shown since the last log text
    qint64 m_toolReceived = -1;      // what AzCopy has received, where the system tells (-1: it does not)
    int m_toolFiles = 0;             // the files of AzCopy's job, by its last progress message
    bool m_followTool = false;       // AzCopy's messages make the progress line
    bool m_typedSeen = false;        // the engine publishes whole progress values
    SeenOutcome m_seen;
    bool m_quiet = false;
    ProgressListener m_listener;
    FolderProgressLine m_folder;
    qint64 m_lastFolderMs = -1;
    bool m_folderActive = false;   // the folder's line stands unfinished on a terminal
};

} // namespace vellora::cli
