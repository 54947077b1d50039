// Whether --limit-rate holds, with either engine: the real program (`vellora-downloader download
// --engine=builtin|azcopy --limit-rate=RATE LINK DEST`) fetches about 30 s worth of data at the limit
// through an emulated link far faster than it (bench::LinkProxy on 127.0.0.1 in front of the Blob
// emulator). The average rate is the bytes over the program's whole run, start-up and verification
// included, so it can only come out low; the goal is within 10 % of the limit. Rows: one file at
// 2 MiB/s, one file at 256 KiB/s, and a folder of 30 files at 2 MiB/s (all of a folder's files share
// the one limit).
//
// Options: --quick (about 10 s a run), --program PATH (another build of vellora-downloader).
// Needs VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY: bench/download/builtin/ratelimit.sh
// starts the services and sets them.
#include <cmath>
#include <cstdio>
#include <vector>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/common/childprocess.h"
#include "bench/common/linkproxy.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"

namespace {

const QString kContainer = QStringLiteral("benchratelimit");
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;
constexpr double kAllowed = 0.10;
constexpr int kFolderFiles = 30;

struct Case {
    QString name;
    QString rateText;   // as given to --limit-rate
    qint64 rate;        // the same in bytes per second
    bool folder;
};

struct Run {
    double seconds = 0;
    int exitCode = -1;
    qint64 bytes = 0;   // what arrived at the destination
    QString tail;
};

qint64 bytesUnder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return info.size();
    qint64 total = 0;
    for (const QFileInfo &f : QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        total += bytesUnder(f.filePath());
    return total;
}

Run runProgram(const QStringList &command, const QString &workDir, const QString &dest, int timeoutSeconds)
{
    Run run;
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    process.start(command.first(), command.mid(1));
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutSeconds * 1000LL) {
        process.waitForReadyRead(100);
        all += process.readAll();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    run.seconds = clock.elapsed() / 1000.0;
    all += process.readAll();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.bytes = bytesUnder(dest);
    run.tail = QString::fromLocal8Bit(all.right(600));
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<bench::ProgramBench> bench =
        bench::programBench(app.arguments(), QStringLiteral(VELLORA_EXECUTABLE), "bench_ratelimit", "bench/download/builtin/ratelimit.sh");
    if (!bench)
        return 2;
    const bool quick = bench->quick;
    const QString program = bench->program;
    const QString endpoint = bench->endpoint;
    QTemporaryDir work;
    if (!work.isValid() || !bench::placeAzcopy(work.path(), bench->azcopy))
        return 2;
    const QDir dir(work.path());

    // A link some twenty times faster than the higher limit: 40 ms, 100 Mbit/s per connection, 400 Mbit/s.
    bench::LinkShape shape;
    shape.roundTripMs = 40;
    shape.connectionMbitPerSecond = 100;
    shape.linkMbitPerSecond = 400;
    shape.lifetimeSeconds = 3600;
    const double seconds = quick ? 10 : 30;
    const std::vector<Case> cases = {{QStringLiteral("file"), QStringLiteral("2M"), 2 * kMiB, false},
                                     {QStringLiteral("file"), QStringLiteral("256k"), 256 * kKiB, false},
                                     {QStringLiteral("folder of %1 files").arg(kFolderFiles), QStringLiteral("2M"), 2 * kMiB, true}};

    testsupport::SharedKeyClient store(endpoint);
    store.deleteContainer(kContainer);
    store.createContainer(kContainer);
    bench::LinkProxy proxy(QUrl(endpoint).host(), quint16(QUrl(endpoint).port()), shape);
    if (!proxy.start()) {
        std::fprintf(stderr, "the link proxy could not listen\n");
        return 1;
    }
    struct Row {
        Case c;
        QString engine;
        qint64 size;
        Run run;
    };
    std::vector<Row> rows;
    int index = 0;
    for (const Case &c : cases) {
        const qint64 size = qint64(std::ceil(double(c.rate) * seconds / kMiB * 4)) * kMiB / 4;   // quarter MiBs
        QUrl link;
        const QString name = QStringLiteral("case-%1").arg(index++);
        if (c.folder) {
            store.createFolderMarker(kContainer, name);
            for (int k = 0; k < kFolderFiles; ++k)
                store.uploadBlob(kContainer, QStringLiteral("%1/part-%2.bin").arg(name).arg(k, 2, 10, QLatin1Char('0')),
                                 testsupport::testBytes(size / kFolderFiles, quint32(100 + k)));
            link = QUrl(store.blobUrl(kContainer, name) + QStringLiteral("?")
                        + store.containerSas(kContainer, QStringLiteral("rl"), QDateTime::currentDateTimeUtc().addSecs(7200)));
        } else {
            store.uploadBlob(kContainer, name + QStringLiteral(".bin"), testsupport::testBytes(size, quint32(index)));
            link = QUrl(store.blobLink(kContainer, name + QStringLiteral(".bin"), QStringLiteral("r"),
                                       QDateTime::currentDateTimeUtc().addSecs(7200)));
        }
        link.setPort(proxy.port());
        const qint64 total = c.folder ? size / kFolderFiles * kFolderFiles : size;
        std::printf("\n%s at %s (%lld KiB/s): %.2f MiB\n", qPrintable(c.name), qPrintable(c.rateText), c.rate / kKiB,
                    double(total) / kMiB);
        for (const char *engine : {"builtin", "azcopy"}) {
            const QString dest = dir.filePath(QStringLiteral("dest"));
            QDir(dest).removeRecursively();
            QDir().mkpath(dest);
            const QString target = c.folder ? dest : dest + QStringLiteral("/one.bin");
            const Run run = runProgram({program, QStringLiteral("download"), QStringLiteral("--engine=%1").arg(QLatin1String(engine)),
                                        QStringLiteral("--limit-rate=%1").arg(c.rateText), link.toString(QUrl::FullyEncoded), target},
                                       dir.path(), target, int(seconds * 4 + 120));
            std::printf("    %s: %.1f s, exit %d, %.2f MiB arrived, %.1f KiB/s\n", engine, run.seconds, run.exitCode,
                        double(run.bytes) / kMiB, double(run.bytes) / run.seconds / kKiB);
            if (run.exitCode != 0)
                std::printf("%s\n", qPrintable(run.tail));
            rows.push_back({c, QLatin1String(engine), total, run});
            std::fflush(stdout);
        }
    }
    store.deleteContainer(kContainer);

    std::printf("\nLink: %d ms, %.0f Mbit/s per connection, %.0f Mbit/s. Average over the whole run of the program.\n\n",
                shape.roundTripMs, shape.connectionMbitPerSecond, shape.linkMbitPerSecond);
    std::printf("| download | limit | engine | size | time | average | of the limit | goal (within %.0f %%) |\n", kAllowed * 100);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Row &r : rows) {
        const double average = r.run.seconds > 0 ? double(r.run.bytes) / r.run.seconds : 0;
        const double share = average / double(r.c.rate);
        const bool ok = r.run.exitCode == 0 && r.run.bytes == r.size;
        std::printf("| %s | %s | %s | %.2f MiB | %.1f s | %.1f KiB/s | %.1f %% | %s |\n", qPrintable(r.c.name),
                    qPrintable(r.c.rateText), qPrintable(r.engine), double(r.size) / kMiB, r.run.seconds, average / kKiB,
                    share * 100,
                    !ok ? "FAILED (download)" : std::fabs(share - 1) <= kAllowed ? "met" : "missed");
    }
    return 0;
}
