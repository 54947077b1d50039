// Runs the chunked downloader for one link and destination, printing what it shows on the screen.
// Used by the tests that kill a download half way.
// Usage: chunked_cli LINK DESTINATION [DELAY_MS [PIECE_KIB [APPEND_DELAY_MS]]]
// DELAY_MS holds the run after each range count (so that a test can catch it between ranges);
// PIECE_KIB sets the size of the pieces asked for; APPEND_DELAY_MS holds the run whenever bytes arrive
// (so that a test can kill it at any moment with pieces in flight).
#include <cstdio>
#include <QCoreApplication>
#include <QThread>

#include "common/recordingview.h"
#include "download/engines.h"

namespace {

class PrintingView : public RecordingView {
public:
    int delayMs = 0;
    int appendDelayMs = 0;
    void appendLog(const QString &text) override
    {
        RecordingView::appendLog(text);
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    void showProgress(const QString &text) override
    {
        RecordingView::showProgress(text);
        std::printf("[%s]\n", text.toLocal8Bit().constData());
        std::fflush(stdout);
        if (delayMs > 0)
            QThread::msleep(delayMs);
    }
    void reportBytes(qint64 done, qint64 total) override
    {
        RecordingView::reportBytes(done, total);
        if (appendDelayMs > 0)
            QThread::msleep(appendDelayMs);
    }
    void warning(const QString &title, const QString &message) override
    {
        RecordingView::warning(title, message);
        std::printf("\nWARNING BOX %s: %s\n", title.toLocal8Bit().constData(), message.toLocal8Bit().constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: chunked_cli LINK DESTINATION [DELAY_MS [PIECE_KIB [APPEND_DELAY_MS]]]\n");
        return 2;
    }
    PrintingView view;
    view.delayMs = args.size() > 3 ? args.at(3).toInt() : 0;
    download::FetchTuning tuning = download::defaultFetchTuning();
    if (args.size() > 4 && args.at(4).toLongLong() > 0)
        tuning.pieceSize = args.at(4).toLongLong() * 1024;
    view.appendDelayMs = args.size() > 5 ? args.at(5).toInt() : 0;
    download::DownloadFlags flags;
    download::chunksDownload(args.at(1), args.at(2), {}, view, flags, tuning);
    return view.logText().contains(QStringLiteral("Download Complete!")) ? 0 : 1;
}
