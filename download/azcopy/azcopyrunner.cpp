#include "download/azcopy/azcopyrunner.h"

#include <cstdint>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "download/azcopy/azcopycommand.h"
#include "download/azcopy/childguard.h"
#include "download/azcopy/childreads.h"
#include "download/azcopy/foldersizing.h"
#include "download/destinationcheck.h"
#include "download/diagnostics.h"
#include "download/engines.h"
#include "download/azcopy/linesplitter.h"
#include "download/azcopy/toolclaim.h"
#include "download/azcopy/toolfiles.h"
#include "download/azcopy/toolresult.h"
#include "download/failure.h"
#include "download/azcopy/tooloutput.h"
#include "download/azcopy/toolprogress.h"
#include "download/azcopy/toolsync.h"
#include "download/progresspublisher.h"
#include "download/toolproxy.h"
#include "download/transfers.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace download {

namespace {

constexpr int kReadPollMs = 100;   // how often a silent tool is checked for a program-wide stop
constexpr int kReadsEveryMs = 500; // how often what the tool has received is looked at
constexpr int kKillWaitMs = 30000;   // a killed tool is waited for, so that no Resume can start a second one beside it

// The end step: Download Now usable again, Pause and Abort gone; Resume is left as it is. Only the newest
// transfer's end changes them.
void restoreControls(std::uint64_t generation, DownloadView &view, DownloadFlags &flags)
{
    auto controls = flags.lockControls();
    if (!flags.isNewestTransfer(generation))
        return;
    view.setButtonEnabled(Button::Download, true);
    view.hideButton(Button::Pause);
    view.hideButton(Button::Abort);
}

// A run that ends without any tool output to wait for (the tool could not be started, or the system has
// no tool) restores the controls too. Such a run is over, so it no longer counts as a resumed one.
TransferOutcome endRunWithoutTool(std::uint64_t generation, DownloadView &view, DownloadFlags &flags,
                                  OutcomeKind kind, const QString &shownText)
{
    flags.resumeRequested = 0;
    restoreControls(generation, view, flags);
    return outcomeOf(kind, shownText, true);
}

void startTool(QProcess &process, const QStringList &commandLine, const ToolFiles &files, const QString &link)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = files.environment();
    setToolProxy(environment, link);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        // A process group of its own, so a console's Ctrl-C reaches the program only.
        arguments->flags |= CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    });
#endif
    // The tool ends with the program, also when the program crashes or is killed.
    guardChildBeforeStart(process);
    process.start(commandLine.first(), commandLine.mid(1), QIODevice::ReadOnly);
}

// Ends the tool at once and waits until it has gone; what it wrote before stays readable.
void killTool(QProcess &process)
{
    process.kill();
    process.waitForFinished(kKillWaitMs);
}

QString startFailureMessage(const QString &executable, const QProcess &process)
{
    if (!QFileInfo::exists(executable))
        return QStringLiteral("The download tool was not found: %1\nThe program's data folder is incomplete.")
            .arg(executable);
    return QStringLiteral("The download tool could not be started: %1\n%2").arg(executable, process.errorString());
}

QString leftoversText(const ToolFiles::Removed &removed)
{
    return QStringLiteral("Removed %1 partial file(s) of %2 MiB that an interrupted earlier run of AzCopy left "
                          "behind; AzCopy fetches those files again\n")
        .arg(QString::number(removed.files), QString::number(double(removed.bytes) / (1024 * 1024), 'f', 1));
}

// How a run that started the tool ended: stopped by the user, or as the tool itself tells.
TransferOutcome runOutcome(const QProcess &process, bool killed, const ToolOutput &output, const ToolResult &result,
                           bool isDirectory, std::optional<bool> serviceHoldsMd5)
{
    if (killed && output.stop() != ToolOutput::Stop::None) {
        TransferOutcome o = outcomeOf(output.stop() == ToolOutput::Stop::Abort ? OutcomeKind::Aborted : OutcomeKind::Paused);
        o.folder = isDirectory;
        o.savedLog = output.savedLog();
        return o;
    }
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result.outcome(exitCode, isDirectory, serviceHoldsMd5);
}

} // namespace

bool savePausedLog(const QString &folder, const QString &logText)
{
    QFile file(QDir(folder).filePath(QStringLiteral("download_log.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray bytes = logText.toLocal8Bit();
    return file.write(bytes) == bytes.size() && file.flush();
}

TransferOutcome runAzcopy(const QString &systemName, const QString &sas_url, const QString &saveDirectory,
                          bool isDirectory, const TransferOptions &options, DownloadView &view, DownloadFlags &flags,
                          std::optional<bool> serviceHoldsMd5, qint64 knownSize)
{
    std::uint64_t generation = 0;
    {
        auto controls = flags.lockControls();
        generation = flags.beginTransfer();
        flags.setSaveDirectoryResume(saveDirectory);
        showStartedTransfer(view);
    }

    const std::optional<QString> executableName = azcopyExecutableName(systemName);
    if (!executableName) {
        const QString text = QStringLiteral("System '") + systemName + QStringLiteral("' not recognized as a valid OS");
        view.warning(QStringLiteral("Error"), text);
        return endRunWithoutTool(generation, view, flags, OutcomeKind::Failed, text);
    }
    const QString executable = resource_path(*executableName);
    if (stopRequested())
        return outcomeOf(OutcomeKind::Left);
    const QString refused = destinationRefusal(saveDirectory);
    if (!refused.isEmpty()) {
        view.warning(QStringLiteral("Error"), refused);
        return endRunWithoutTool(generation, view, flags, OutcomeKind::LocalWrite, refused);
    }

    ToolClaim claim(saveDirectory);
    if (claim.taken()) {
        const QString text = ToolClaim::takenMessage(saveDirectory);
        view.warning(QStringLiteral("Error"), text);
        return endRunWithoutTool(generation, view, flags, OutcomeKind::DestinationBusy, text);
    }
    QString unsayable;
    const std::optional<QStringList> selection = azcopySelectionArguments(options, isDirectory, &unsayable);
    if (!selection) {
        view.warning(QStringLiteral("Error"), unsayable);
        return endRunWithoutTool(generation, view, flags, OutcomeKind::Failed, unsayable);
    }
    // What killed or crashed runs left here is never continued by the tool: it would only fill the disk.
    const ToolFiles::Removed leftovers = ToolFiles::removeLeftovers(saveDirectory, isDirectory, claim.othersRunning());
    ToolFiles files;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    QProcess process;
    startTool(process,
              azcopyCommandLine(executable, sas_url, saveDirectory, isDirectory) + *selection + azcopyOutputArguments()
                  + azcopyRateArguments(options.limitRate),
              files, sas_url);
    if (!process.waitForStarted(-1)) {
        const QString text = startFailureMessage(executable, process);
        view.warning(QStringLiteral("Error"), text);
        return endRunWithoutTool(generation, view, flags, OutcomeKind::Failed, text);
    }
    const QString unguarded = guardChildAfterStart(process);
    if (!unguarded.isEmpty())
        writeDiagnostic(unguarded);
    flags.resumeRequested = 0;

    view.appendLog(QStringLiteral(
        "If download fails, resume by attempting the download again to the same location and filename\n"));
    if (leftovers.files > 0)
        view.appendLog(leftoversText(leftovers));

    // A killed tool leaves its partial files behind; the same command, run again, starts them anew.
    bool killed = false;
    const auto stopTool = [&] {
        killTool(process);
        killed = true;
        files.removePartials(saveDirectory, isDirectory);
    };
    ToolOutput output(view, flags, generation, saveDirectory, [&process, &claim, &stopTool]() {
        stopTool();
        // The destination is free for a Resume as soon as the tool has gone.
        if (process.state() == QProcess::NotRunning)
            claim.release();
    });
    ToolResult result;
    LineSplitter splitter;
    ToolProgress progress(isDirectory);
    if (!isDirectory)
        progress.knownSize(knownSize);
    // The window's tool tells a folder's files but not its bytes: its size comes from a listing beside it.
    FolderSizing sizing(isDirectory && azcopyOutputArguments().isEmpty(), sas_url, saveDirectory);
    ProgressPublisher publisher(view);
    const ToolReads reads(process.processId());
    QElapsedTimer sinceReads;   // not started: the first pass looks at once
    for (;;) {
        if (!sinceReads.isValid() || sinceReads.elapsed() >= kReadsEveryMs) {
            sinceReads.start();
            const qint64 received = reads.sinceStart();
            if (const std::optional<FolderSize> size = sizing.take())
                progress.knownFolder(size->files, size->bytes);
            if (received >= 0) {
                progress.received(received);
                publisher.publish(progress.progress());
                view.reportToolReceived(received);
            }
        }
        if (stopRequested()) {
            // The program is closing: end the tool now and leave the screen alone.
            stopTool();
            return outcomeOf(OutcomeKind::Left);
        }
        if (process.bytesAvailable() == 0) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (!process.waitForReadyRead(kReadPollMs))
                output.idle();
            continue;
        }
        const QStringList lines = redactToolLines(splitter.feed(process.readAll()));
        files.watch(lines);
        if (progress.take(lines))
            publisher.publish(progress.progress());
        result.watch(lines);
        output.handleLines(lines);
        if (lines.isEmpty())
            output.idle();   // bytes, but no whole line
    }
    const QStringList last = redactToolLines({splitter.finish()});
    if (!last.first().isEmpty()) {
        progress.take(last);
        result.watch(last);
        output.handleLines(last);
    }
    publisher.publish(progress.finished(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0), true);
    // The killed tool's last output may name its job only now.
    if (killed) {
        files.removePartials(saveDirectory, isDirectory);
    } else {
        const QString unsynced = syncToolOutput(saveDirectory, isDirectory, started);
        if (!unsynced.isEmpty())
            view.appendLog(QStringLiteral("\nWARNING: ") + unsynced + QLatin1Char('\n'));
    }
    restoreControls(generation, view, flags);
    return runOutcome(process, killed, output, result, isDirectory, serviceHoldsMd5);
}

TransferOutcome azcopyDownload(const QString &sas_url, const QString &saveDirectory, bool isDirectory,
                               const TransferOptions &options, DownloadView &view, DownloadFlags &flags,
                               const std::optional<storage::BlobProperties> &checked)
{
    std::optional<bool> holdsMd5;
    if (checked)
        holdsMd5 = !checked->contentMd5.isEmpty();
    return runAzcopy(operatingSystemName(), sas_url, saveDirectory, isDirectory, options, view, flags, holdsMd5,
                     checked ? checked->size : -1);
}

} // namespace download
