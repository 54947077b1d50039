// Lines per second from a stand-in tool through the AzCopy runner into the download screen's log view
// (offscreen), and the log view's memory against its text. Target: at least 20,000 lines/s.
//
//   QT_QPA_PLATFORM=offscreen build/bench/download/azcopy/bench_runner_log [lines]
#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include "app/downloadscreen.h"
#include "app/logview.h"
#include "app/screenview.h"
#include "download/engines.h"
#include "download/transfers.h"

namespace {

// Resident memory of this process in KiB, or -1 when it can't be read. The file is read whole
// because /proc files report a size of 0, which makes atEnd() true from the start.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:   5120 kB" loses its label and padding, and the part before the space gives
        // 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool writeLineCount(int lines)
{
    QFile count(QStringLiteral("count"));
    return count.open(QIODevice::WriteOnly) && count.write(QByteArray::number(lines)) > 0;
}

bool prepareWorkDir(const QTemporaryDir &dir)
{
    const QDir work(dir.path());
    if (!work.mkpath(QStringLiteral("data")) || !work.mkpath(QStringLiteral("dest")))
        return false;
    for (const char *name : {"VelloraFacilityLogoTransparentBackground_100.png", "image_only.png", "icon.ico"})
        QFile::copy(QStringLiteral(VELLORA_SOURCE_DIR "/data/") + QLatin1String(name),
                    work.filePath(QStringLiteral("data/") + QLatin1String(name)));
    QFile tool(work.filePath(QStringLiteral("data/azcopy")));
    if (!tool.open(QIODevice::WriteOnly))
        return false;
    // With 3 in the count file, this prints lines starting "1.0 %", "2.0 %" and "3.0 %"; the
    // doubled percent sign is seq's escape for one. exec replaces the shell, so the process the
    // runner started is seq itself.
    tool.write(QStringLiteral("#!/bin/sh\nexec seq -f '%g.0 %%, 0 Done, 0 Failed, 1 Pending, 0 Skipped, "
                              "1 Total, 2-sec Throughput (Mb/s): 812.4' 1 \"$(cat count)\"\n")
                   .toUtf8());
    // Closed before anything runs it: Linux refuses to execute a file that is still open for
    // writing.
    tool.close();
    return tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
           QDir::setCurrent(dir.path());
}

// Runs one transfer through the screen and returns its seconds.
double runOnce(vellora::ScreenView &view, download::DownloadFlags &flags, const QString &dest)
{
    QElapsedTimer timer;
    timer.start();
    // The worker holds references to view and flags; they stay valid because the loop below
    // returns only when no transfer is running.
    download::startTransferWorker([&view, &flags, dest]() {
        download::azcopyDownload(QStringLiteral("https://bench.blob.core.windows.net/data?sig=x"), dest, true, {}, view,
                                 flags);
    });
    // Handling events here, rather than just sleeping, lets the screen take in output while the
    // transfer runs, so that work is part of the measured time.
    while (download::runningTransfers() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return timer.elapsed() / 1000.0;
}

} // namespace

// Exits with 0 only when every expected line reached the log view; a speed below the target is
// printed but doesn't change the exit code.
int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform plugin while it is constructed. A
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    QTemporaryDir dir;
    // The order matters: the count file goes into the directory that prepareWorkDir() has just
    // entered. Each run prints half the lines, rounded down, so 5 asked for means 2 per run and 4
    // expected in all.
    if (!dir.isValid() || !prepareWorkDir(dir) || !writeLineCount(lines / 2)) {
        std::fprintf(stderr, "cannot prepare the working directory\n");
        return 1;
    }

    vellora::DownloadScreen screen(nullptr);
    screen.resize(1000, 700);
    screen.layOut(QStringLiteral("code"));
    screen.show();
    vellora::ScreenView view(&screen, &screen);
    download::DownloadFlags flags;
    const QString dest = QDir(dir.path()).filePath(QStringLiteral("dest"));
    vellora::LogView &log = *screen.logOutput();

    // Two runs of half the lines each into the same log view (no clearing between them): if the view's
    // memory is linear in its text, both halves cost about the same per character.
    const long rss0 = residentKiB();
    const double first = runOnce(view, flags, dest);
    const long rss1 = residentKiB();
    const qsizetype chars1 = log.document()->characterCount();
    const double second = runOnce(view, flags, dest);
    const long rss2 = residentKiB();
    const qsizetype chars2 = log.document()->characterCount();

    const QString text = log.wholeText();
    // Each line of the tool holds "Pending" once, so counting that word counts its lines and
    // passes over other log text without it.
    const int received = int(text.count(QStringLiteral("Pending")));
    const double seconds = first + second;
    std::printf("runner -> log view: %d lines in %.2f s = %.0f lines/s (target >= 20000)%s\n", received, seconds,
                received / seconds, received == 2 * (lines / 2) ? "" : "  LINES LOST");
    // A character is one UTF-16 unit of 2 bytes. Growth of 10000 KiB over 5120000 characters is
    // 10240000 bytes for as many bytes of text, a ratio of 1.00.
    std::printf("log text %.1f MiB (UTF-16); resident memory per text byte: first half %.2f, second half %.2f\n",
                chars2 * 2 / 1048576.0, (rss1 - rss0) * 1024.0 / (chars1 * 2.0),
                (rss2 - rss1) * 1024.0 / ((chars2 - chars1) * 2.0));
    return received == 2 * (lines / 2) ? 0 : 1;
}
