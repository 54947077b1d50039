#include "cli/clirun.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include "cli/cliargs.h"
#include "cli/clicheck.h"
#include "cli/cliemptyfolder.h"
#include "cli/clienvironment.h"
#include "cli/cliexpiry.h"
#include "cli/clijsonprogress.h"
#include "cli/progresswatch.h"
#include "cli/clilist.h"
#include "cli/cliplan.h"
#include "cli/cliexit.h"
#include "cli/clioutcome.h"
#include "cli/clisignals.h"
#include "cli/cliterminal.h"
#include "cli/cliview.h"
#include "settings/settings.h"
#include "download/azcopy/azcopycommand.h"
#include "download/azcopy/tooloutput.h"
#include "download/diagnostics.h"
#include "download/failure.h"
#include "download/folder/fetchplan.h"
#include "download/pathfilter.h"
#include "settings/platform.h"
#include "download/request.h"
#include "download/builtin/fetchbudget.h"
#include "download/builtin/lanesahead.h"
#include "download/transfers.h"
#include "storage/links.h"
#include "storage/sasvalidity.h"

namespace vellora::cli {

namespace {

constexpr int kPollMs = 50;
constexpr int kSecondStopGraceMs = 5000;   // after a second Ctrl-C, how long the transfer may take to stop

// The first line of standard input, without its line end and surrounding blanks.
QString readCodeFromInput()
{
    if (standardInputIsTerminal())
        writeText(stderr, QStringLiteral("Download code: "));
    std::string line;
    std::getline(std::cin, line);
    return QString::fromLocal8Bit(line.c_str()).trimmed();
}

QString azcopyPath()
{
    const std::optional<QString> name = download::azcopyExecutableName(operatingSystemName());
    return resource_path(name.value_or(QStringLiteral("azcopy")));
}

// Waits for the transfer while honouring Ctrl-C: the first asks for a pause (the transfer stops after
// the piece in flight and keeps it), the second stops every transfer at once.
bool waitForTransfer(TerminalView &view, download::DownloadFlags &flags, bool azcopy, bool folder, JsonProgress *json)
{
    StopSignals stops;
    bool pauseAsked = false;
    bool told = false;
    std::optional<QDeadlineTimer> giveUp;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (download::runningTransfers() == 0) {
            loop.quit();
            return;
        }
        const int requests = stops.stopRequests();
        if (requests >= 1 && !told) {
            told = true;
            view.diagnostic(azcopy ? QStringLiteral("Stopping AzCopy at its next status line (in %1 s at the latest); press "
                                                    "Ctrl-C again to stop at once")
                                         .arg(download::ToolOutput::kStopGraceMs / 1000)
                                   : QStringLiteral("Stopping after the piece in flight; press Ctrl-C again to stop at once"));
        }
        // The pause is asked once the transfer has shown its Pause, as the window's can only be pressed then.
        if (requests >= 1 && !pauseAsked && view.seen().transferShown) {
            pauseAsked = true;
            flags.global_pause = 1;
        }
        if (requests >= 2 && !giveUp) {
            download::stopAllTransfers();
            giveUp = QDeadlineTimer(kSecondStopGraceMs);
        }
        if (giveUp && giveUp->hasExpired()) {
            // What was written stays; the partial file is continued by the next run. The view is left
            // alone: a worker may be stuck writing to it.
            writeText(stderr, QStringLiteral("\n") + interruptedText(azcopy, folder).replace(
                                  QStringLiteral("Interrupted"), QStringLiteral("Stopped")) + QLatin1Char('\n'));
            if (json)
                json->end(std::nullopt, Interrupted);
            std::_Exit(Interrupted);
        }
    });
    poll.start(kPollMs);
    if (download::runningTransfers() > 0)
        loop.exec();
    return stops.stopRequests() > 0;
}

// The first pieces are asked for ahead, before the code's check, only where the destination surely has
// room for a download of some size: a download that the disk cannot take is refused before any range.
bool roomyDestination(const QString &destination)
{
    constexpr qint64 kRoomy = qint64(4) << 30;
    const std::optional<qint64> free = download::freeBytesAt(destination);
    return !free || *free >= kRoomy;
}

// Whether a run before this one left a partial file of the blob at the destination (DESTINATION.tmp, or
// the blob's own name in a DESTINATION folder): its first pieces are there, so they are not asked ahead.
bool partialFileThere(const QString &destination, const QString &blobName)
{
    const QString name = blobName.mid(blobName.lastIndexOf(QLatin1Char('/')) + 1);
    return QFileInfo::exists(destination + QStringLiteral(".tmp"))
           || QFileInfo::exists(QDir(destination).filePath(name + QStringLiteral(".tmp")));
}

// Why the chosen files cannot be asked for as given, "" when they can: a pattern that is not one, or
// one the engine cannot take.
QString selectionError(const download::TransferOptions &options)
{
    QString error;
    if (!download::PathFilter::make(options.include, options.exclude, &error))
        return error;
    if (options.useAzcopy && !download::azcopySelectionArguments(options, true, &error))
        return error;
    return {};
}

int runDownload(const Arguments &args, const Settings &settings, TerminalView &view, JsonProgress *json, bool *codeExpired)
{
    download::setDiagnosticHandler([&view](const QString &line) { view.diagnostic(line); });
    // However the run ends: diagnostics no longer reach the view, and connections opened ahead for a
    // transfer that never started (a refused code, a file already there) close while the
    // application is still there, not while the program exits.
    struct RunEnd {
        ~RunEnd()
        {
            download::setDiagnosticHandler({});
            download::dropHandedObjects();
        }
    } runEnd;

    QString code = args.code;
    if (code == QLatin1String("-")) {
        code = readCodeFromInput();
        if (code.isEmpty()) {
            view.diagnostic(QStringLiteral("No download code on standard input"));
            return Usage;
        }
    }

    download::TransferOptions options;
    options.useAzcopy = args.useAzcopy.value_or(settings.useAzcopy);
    options.force = args.force;
    options.include = args.include;
    options.exclude = args.exclude;
    options.limitRate = args.limitRate;
    const bool useAzcopy = options.useAzcopy;
    if (const QString bad = selectionError(options); !bad.isEmpty()) {
        writeText(stderr, usageErrorText(bad));
        return Usage;
    }
    if (useAzcopy && !QFileInfo::exists(azcopyPath())) {
        view.diagnostic(QStringLiteral("AzCopy was not found at %1. Run the command in the folder that holds the "
                                       "program's data folder, or use --engine=builtin.").arg(azcopyPath()));
        return Failed;
    }

    // The built-in engine's first connections open while a file's code is checked.
    const std::optional<storage::BlobLink> named = storage::parseBlobLink(code);
    if (!useAzcopy && named && !named->blobName.isEmpty() && !named->blobName.endsWith(QLatin1Char('/')))
        download::openLanesAhead(named->url, download::defaultFetchTuning().startConnections,
                                 !args.dryRun && roomyDestination(args.destination)
                                     && !partialFileThere(args.destination, named->blobName));
    const CodeCheck check = checkDownloadCode(code);
    if (check.status != Done) {
        view.diagnostic(check.message);
        return check.status;
    }
    const bool choosing = !options.include.isEmpty() || !options.exclude.isEmpty();
    if (choosing && named && check.properties && check.properties->size > 0 && !named->blobName.endsWith(QLatin1Char('/'))) {
        writeText(stderr, usageErrorText(QStringLiteral("--include and --exclude are for a folder code; this code names one file")));
        return Usage;
    }

    // The command line reads AzCopy's progress and results from its JSON output.
    download::setAzcopyJsonOutput(useAzcopy);
    const QDateTime codeExpiry = storage::sasValidity(QUrl(code)).expiry;
    auto watch = std::make_shared<ProgressWatch>(view, json, codeExpiry, useAzcopy);
    view.setProgressListener([watch](const download::TransferProgress &p) { (*watch)(p); });
    view.followToolMessages(useAzcopy);
    CommandLineEnvironment env(code, args.destination, view);
    env.setForce(options.force);
    env.setChecked(check.properties);
    // Once the destination is known and before anything is made there: a dry run says what would be
    // fetched, a real run checks that the disk can take it.
    PlanCheck plan;
    env.setBeforeStart([&](const QString &destination, bool folder) {
        plan = planBeforeStart(code, check.properties, options, destination, folder, args.dryRun, stdout);
        return plan.go;
    });
    download::DownloadFlags flags;
    download::onDownloadButtonClick(env, view, view, flags, options);
    if (env.nothingThere()) {
        view.diagnostic(nothingToDownloadText());
        return BadCode;
    }
    if (env.stopped()) {
        if (!plan.shortfall.isEmpty()) {
            view.diagnostic(plan.shortfall);
            return LocalWrite;
        }
        if (!plan.failure.isEmpty()) {
            view.diagnostic(plan.failure);
            return exitCodeFor(download::serviceFailure(plan.httpStatus).kind);
        }
        return Done;
    }
    if (!env.alreadyThere().isEmpty()) {
        view.appendLog(env.alreadyThere() + QLatin1Char('\n'));
        view.finish();
        return Done;
    }

    RunFacts facts;
    facts.azcopy = useAzcopy;
    facts.folder = env.choseFolder();
    if (!env.chosen().isEmpty())
        facts.interrupted = waitForTransfer(view, flags, useAzcopy, facts.folder, json);
    view.finish();
    download::setDiagnosticHandler({});
    view.setProgressListener({});
    facts.outcome = view.seen().outcome;
    facts.codeExpiry = codeExpiry;
    facts.endedUtc = QDateTime::currentDateTimeUtc();
    *codeExpired = codeExpiredMidway(facts);

    const Verdict verdict = verdictFor(facts);
    if (!verdict.message.isEmpty())
        view.diagnostic(verdict.message);
    return verdict.status;
}

// A download, and with --progress=json its last line: how it ended, by the transfer's own outcome where
// that is what the exit status says (else by the exit status: a request that stopped before any
// transfer reports no outcome of its own kind).
int download(const Arguments &args, const Settings &settings)
{
    TerminalView view(terminalStreams());
    view.setQuiet(args.quiet || args.progressJson);
    std::optional<JsonProgress> json;
    if (args.progressJson)
        json.emplace(stdout);
    bool codeExpired = false;
    const ExitCode status = ExitCode(runDownload(args, settings, view, json ? &*json : nullptr, &codeExpired));
    if (json) {
        std::optional<download::OutcomeKind> kind;
        if (const std::optional<download::TransferOutcome> outcome = view.seen().outcome; outcome && exitCodeFor(outcome->kind) == status)
            kind = outcome->kind;
        json->end(kind, status, codeExpired);
    }
    return status;
}

} // namespace

bool isCommandLine(int argc, char **argv)
{
    return wantsCommandLine(argc, argv);
}

int runCommandLine(int argc, char **argv)
{
    attachToParentConsole();
    QCoreApplication app(argc, argv);
    const Settings &settings = buildSettings();
    const Arguments args = parseArguments(QCoreApplication::arguments().mid(1));
    switch (args.action) {
    case Arguments::Action::Help:
        writeText(stdout, helpText(settings.useAzcopy, azcopyPath()));
        return Done;
    case Arguments::Action::Version:
        writeText(stdout, QStringLiteral("Vellora Downloader %1\n").arg(settings.version_number));
        return Done;
    case Arguments::Action::Invalid:
    case Arguments::Action::Window:
        writeText(stderr, usageErrorText(args.error));
        return Usage;
    case Arguments::Action::List: {
        ListRequest request{args.code, args.json, args.include, args.exclude};
        if (request.code == QLatin1String("-")) {
            request.code = readCodeFromInput();
            if (request.code.isEmpty()) {
                writeText(stderr, QStringLiteral("No download code on standard input\n"));
                return Usage;
            }
        }
        return listCode(request, stdout, stderr);
    }
    case Arguments::Action::Download:
        break;
    }
    return download(args, settings);
}

} // namespace vellora::cli
