/*
 * Runs the download engine by itself in a child process, interrupts a download part way, and
 * prints both results as one table. engineCommand builds the command line that engineChildMain
 * takes apart again in the child, so the range check setting, made through a global call, stays
 * within that one run. measureStop compares what a stopped download has on record with what the
 * proxy had delivered. Figures left at -1 mean that nothing was measured, and printCheckTable
 * turns them into a dash or "failed".
 */
#include "benchchecks.h"

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "common/recordingview.h"
#include "common/testdata.h"
#include "download/builtin/piecefetch.h"
#include "download/downloadflags.h"
#include "download/engines.h"

int engineChildMain(const QStringList &args)
{
    // The program path and "--engine" count too, so link, destination, on/off and piece size sit
    // at indexes 2 to 5.
    if (args.size() != 6)
        return 2;
    download::setRangeChecksForBenchmark(args.at(4) == QLatin1String("on"));
    download::FetchTuning tuning = download::defaultFetchTuning();
    // "8" gives 8 * 1,048,576 = 8,388,608 bytes; text that is no number gives 0.
    tuning.pieceSize = args.at(5).toLongLong() * kMiB;
    RecordingView view;
    download::DownloadFlags flags;
    download::TransferOptions options;
    options.useAzcopy = false;
    download::chunksDownload(args.at(2), args.at(3), options, view, flags, tuning);
    const QString log = view.logText();
    std::printf("%s\n", qPrintable(log.right(300)));
    // Success is read from the log's wording, so a change of that message in the engine would make
    // every run here count as failed. The whole log is searched, not just the 300 characters
    // printed.
    return log.contains(QStringLiteral("Download Complete!")) ? 0 : 1;
}

QStringList engineCommand(const QString &link, const QString &dest, bool check, int pieceMiB)
{
    // The order must match the indexes engineChildMain reads.
    return {QCoreApplication::applicationFilePath(), QStringLiteral("--engine"), link, dest, check ? QStringLiteral("on") : QStringLiteral("off"),
            QString::number(pieceMiB)};
}

StopFigures measureStop(const QStringList &command, const QString &dest, const bench::LinkProxy &proxy, double stopAfter,
                        int timeoutSeconds)
{
    StopFigures figures;
    // A partial file left by an earlier run could be resumed, and its bytes would then count as
    // kept by this one.
    QFile::remove(dest + QStringLiteral(".tmp"));
    QFile::remove(dest + QStringLiteral(".tmp.etag"));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardOutputFile(QProcess::nullDevice());
    // The proxy's counter runs on from earlier downloads, so only the growth from here belongs to
    // this child.
    const qint64 base = proxy.bytesToClients();
    QElapsedTimer clock;
    clock.start();
    child.start(command.first(), command.mid(1));
    if (!child.waitForStarted())
        return figures;
    // What the link delivered, every 20 ms.
    std::vector<std::pair<qint64, qint64>> delivered;
    bool interrupted = false;
    // Sampling goes on after the interrupt until the child has ended by itself, so its record is
    // read only once nothing writes to it any more.
    while (child.state() != QProcess::NotRunning && clock.elapsed() < timeoutSeconds * 1000LL) {
        child.waitForFinished(20);
        delivered.emplace_back(clock.elapsed(), proxy.bytesToClients() - base);
        if (!interrupted && clock.elapsed() >= stopAfter * 1000) {
            ::kill(pid_t(child.processId()), SIGINT);
            interrupted = true;
            figures.atSeconds = clock.elapsed() / 1000.0;
        }
    }
    // Out of time: kept stays -1 even if atSeconds is already set, and the table then shows a
    // dash.
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return figures;
    }
    if (!interrupted)
        return figures;   // it finished first
    // Samples are in time order, so the last match wins: for a stop at 5.0 s, the newest sample
    // taken at 4000 ms or before. A stop within the first second matches none and leaves -1.
    for (const auto &sample : delivered) {
        if (sample.first <= figures.atSeconds * 1000 - 1000)
            figures.receivedSecondBefore = sample.second;
    }
    figures.kept = testsupport::recordedBytes(dest + QStringLiteral(".tmp"));
    return figures;
}

void printCheckTable(const std::vector<CheckRow> &rows)
{
    std::printf("\nThe range check (engine alone, one run each) and a Ctrl-C of the program half way:\n");
    std::printf("| profile | ceiling | check on, 4 MiB | check off, 4 MiB | check off, 8 MiB | CPU on / off 8 MiB | "
                "kept at Ctrl-C / received 1 s before |\n|---|---|---|---|---|---|---|\n");
    for (const CheckRow &row : rows) {
        QString line = QStringLiteral("| %1 | %2 s |").arg(row.profile).arg(row.ceiling, 0, 'f', 2);
        const double gib = double(row.size) / double(1LL << 30);
        for (const CheckRun &run : row.runs) {
            if (run.seconds <= 0) {
                line += QStringLiteral(" failed |");
                continue;
            }
            // The ceiling's time over the run's: 10 s against 12.5 s gives 80 %. Without a ceiling
            // the share is left out and the time still printed.
            const QString share = row.ceiling > 0 ? QStringLiteral("%1 %, ").arg(100 * row.ceiling / run.seconds, 0, 'f', 0)
                                                  : QString();
            line += QStringLiteral(" %1 s (%2%3 CPU s/GiB) |").arg(run.seconds, 0, 'f', 2).arg(share).arg(run.cpuSeconds / gib, 0, 'f', 1);
        }
        // The first run is check on with 4 MiB pieces, the third check off with 8 MiB, so the
        // ratio covers both differences: 3.0 against 2.0 CPU seconds gives 1.50 x.
        const double on = row.runs.size() > 0 ? row.runs.front().cpuSeconds : -1;
        const double off = row.runs.size() > 2 ? row.runs.back().cpuSeconds : -1;
        line += on > 0 && off > 0 ? QStringLiteral(" %1 x |").arg(on / off, 0, 'f', 2) : QStringLiteral(" - |");
        const StopFigures &s = row.stop;
        // Zero bytes kept is a real result and is printed as 0 %, while zero received would divide
        // by zero. The share can pass 100 %, as the record may include bytes that arrived in the
        // last second.
        if (s.kept >= 0 && s.receivedSecondBefore > 0) {
            line += QStringLiteral(" %1 / %2 MiB at %3 s (%4 %) |")
                        .arg(s.kept / double(kMiB), 0, 'f', 1)
                        .arg(s.receivedSecondBefore / double(kMiB), 0, 'f', 1)
                        .arg(s.atSeconds, 0, 'f', 1)
                        .arg(100.0 * s.kept / s.receivedSecondBefore, 0, 'f', 0);
        } else {
            line += QStringLiteral(" - |");
        }
        std::printf("%s\n", qPrintable(line));
    }
    std::fflush(stdout);
}
