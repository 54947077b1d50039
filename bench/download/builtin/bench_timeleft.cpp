// How true the command line's "time left" is, with either engine, on steady emulated links in front of
// the Blob emulator (bench::LinkProxy on 127.0.0.1).
//
// For each link it uploads a blob that takes about 40 s at the link's rate, and runs the real program
// without a terminal (`vellora-downloader download --engine=builtin|azcopy LINK DEST`), which then prints
// a plain progress line every 5 s: "... 12.0 MiB of 48.0 MiB  25%  1.1 MiB/s  0:32 left". Each line is
// stamped when it arrives. When the program has ended, every line past the first 10 % of the bytes is
// judged against the real time that was still to come (the program's end): within ±20 %, or within the
// line's whole-second rounding and a second more. It prints every sample, and a table per link and engine.
//
// Options: --quick (about 15 s per run), --program PATH (another build of vellora-downloader).
// Needs VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY: bench/download/builtin/timeleft.sh starts
// the services and sets them.
#include <cmath>
#include <cstdio>
#include <vector>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "bench/common/childprocess.h"
#include "bench/common/linkproxy.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"

namespace {

const QString kContainer = QStringLiteral("benchtimeleft");
constexpr qint64 kMiB = 1024 * 1024;
constexpr double kShareJudgedFrom = 0.10;
constexpr double kAllowedError = 0.20;

struct SteadyLink {
    const char *name;
    bench::LinkShape shape;
};

std::vector<SteadyLink> steadyLinks()
{
    const auto shape = [](int roundTripMs, double connectionMbit, double linkMbit) {
        bench::LinkShape s;
        s.roundTripMs = roundTripMs;
        s.connectionMbitPerSecond = connectionMbit;
        s.linkMbitPerSecond = linkMbit;
        s.lifetimeSeconds = 1800;
        return s;
    };
    return {{"capped (40 ms, 1 Mbit/s per connection, 10 Mbit/s)", shape(40, 1, 10)},
            {"satellite (600 ms, 5 Mbit/s per connection, 50 Mbit/s)", shape(600, 5, 50)}};
}

struct Sample {
    double atSeconds;
    double share;         // of the bytes
    double leftSeconds;   // what the line said
};

struct Run {
    std::vector<Sample> samples;
    double endSeconds = 0;
    int exitCode = -1;
    QString tail;
};

// "1:02:05 left" or "0:14 left" -> seconds; -1 when the line has no time left.
double leftSeconds(const QString &line)
{
    static const QRegularExpression left(QStringLiteral("(?:(\\d+):)?(\\d+):(\\d\\d) left"));
    const QRegularExpressionMatch m = left.match(line);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

double share(const QString &line)
{
    static const QRegularExpression percent(QStringLiteral("  (\\d+)%  "));
    const QRegularExpressionMatch m = percent.match(line);
    return m.hasMatch() ? m.captured(1).toDouble() / 100 : -1;
}

// The program with its standard output read line by line as it comes, each line stamped on arrival.
Run runStamped(const QStringList &command, const QString &workDir, int timeoutSeconds)
{
    Run run;
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    QByteArray all;
    const auto take = [&] {
        const double now = clock.elapsed() / 1000.0;
        while (process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            all += line.toLocal8Bit() + '\n';
            const double left = leftSeconds(line);
            const double part = share(line);
            if (left >= 0 && part >= 0)
                run.samples.push_back({now, part, left});
        }
    };
    clock.start();
    process.start(command.first(), command.mid(1));
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutSeconds * 1000LL) {
        process.waitForReadyRead(100);
        take();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    run.endSeconds = clock.elapsed() / 1000.0;
    take();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.tail = QString::fromLocal8Bit(all.right(600));
    return run;
}

struct Verdict {
    int judged = 0;
    int within = 0;
    double worst = 0;   // the signed error of the worst sample outside the bounds, as a share of the real time
};

Verdict judge(const Run &run, bool print)
{
    Verdict v;
    for (const Sample &s : run.samples) {
        const double real = run.endSeconds - s.atSeconds;
        const double error = real > 0 ? (s.leftSeconds - real) / real : 0;
        const bool counted = s.share >= kShareJudgedFrom;
        // The line shows whole seconds, rounded up, and is written up to a moment after its bytes came.
        const bool ok = std::fabs(error) <= kAllowedError || std::fabs(s.leftSeconds - real) <= 2;
        if (print)
            std::printf("      at %6.1f s  %3.0f%%  said %5.0f s left, %6.1f s were left  %+6.1f%%%s\n", s.atSeconds,
                        s.share * 100, s.leftSeconds, real, error * 100, counted ? (ok ? "" : "  OUTSIDE") : "  (not judged)");
        if (!counted)
            continue;
        ++v.judged;
        v.within += ok ? 1 : 0;
        if (!ok && std::fabs(error) > std::fabs(v.worst))
            v.worst = error;
    }
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<bench::ProgramBench> bench =
        bench::programBench(app.arguments(), QStringLiteral(VELLORA_EXECUTABLE), "bench_timeleft", "bench/download/builtin/timeleft.sh");
    if (!bench)
        return 2;
    const bool quick = bench->quick;
    const QString program = bench->program;
    const QString endpoint = bench->endpoint;
    QTemporaryDir work;
    if (!work.isValid() || !bench::placeAzcopy(work.path(), bench->azcopy))
        return 2;
    const QDir dir(work.path());

    const double seconds = quick ? 15 : 40;
    testsupport::SharedKeyClient store(endpoint);
    store.createContainer(kContainer);
    struct Row {
        QString link;
        QString engine;
        Verdict verdict;
        Run run;
    };
    std::vector<Row> rows;
    for (const SteadyLink &l : steadyLinks()) {
        const qint64 size = qint64(std::ceil(l.shape.linkMbitPerSecond * 1e6 / 8 * seconds / kMiB)) * kMiB;
        QByteArray data = testsupport::testBytes(size, quint32(size / kMiB));
        const QString name = QStringLiteral("steady-%1.bin").arg(size);
        store.uploadBlob(kContainer, name, data);
        data.clear();
        bench::LinkProxy proxy(QUrl(endpoint).host(), quint16(QUrl(endpoint).port()), l.shape);
        if (!proxy.start()) {
            std::fprintf(stderr, "the link proxy could not listen\n");
            return 1;
        }
        QUrl link(store.blobLink(kContainer, name, QStringLiteral("r"), QDateTime::currentDateTimeUtc().addSecs(7200)));
        link.setPort(proxy.port());
        std::printf("\n%s: %lld MiB\n", l.name, size / kMiB);
        for (const char *engine : {"builtin", "azcopy"}) {
            const QString dest = dir.filePath(QStringLiteral("dest/steady.bin"));
            QDir(dir.filePath(QStringLiteral("dest"))).removeRecursively();
            QDir().mkpath(dir.filePath(QStringLiteral("dest")));
            const Run run = runStamped({program, QStringLiteral("download"), QStringLiteral("--engine=%1").arg(QLatin1String(engine)),
                                        link.toString(QUrl::FullyEncoded), dest},
                                       dir.path(), int(seconds * 6 + 60));
            std::printf("    %s: %.1f s, exit %d, %d progress lines\n", engine, run.endSeconds, run.exitCode, int(run.samples.size()));
            if (run.exitCode != 0 || run.samples.empty())
                std::printf("%s\n", qPrintable(run.tail));
            const Verdict v = judge(run, true);
            rows.push_back({QString::fromLatin1(l.name).section(QLatin1Char(' '), 0, 0), QLatin1String(engine), v, run});
            std::fflush(stdout);
        }
    }
    store.deleteContainer(kContainer);

    std::printf("\n| link | engine | time | lines judged (past %.0f %%) | within ±%.0f %% or 2 s | worst outside | goal |\n",
                kShareJudgedFrom * 100, kAllowedError * 100);
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row &r : rows) {
        const bool met = r.run.exitCode == 0 && r.verdict.judged > 0 && r.verdict.within == r.verdict.judged;
        std::printf("| %s | %s | %.1f s | %d | %d | %s | %s |\n", qPrintable(r.link), qPrintable(r.engine), r.run.endSeconds,
                    r.verdict.judged, r.verdict.within,
                    qPrintable(r.verdict.within == r.verdict.judged ? QStringLiteral("-") : QString::asprintf("%+.0f %%", r.verdict.worst * 100)),
                    r.run.exitCode != 0 ? "FAILED (download)" : met ? "met" : "missed");
    }
    return 0;
}
