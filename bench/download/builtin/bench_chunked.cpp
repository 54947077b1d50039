// Speed and memory of the built-in engine against AzCopy, on an emulated wide-area link and on loopback.
//
// Uploads a 256 MiB blob with a Content-MD5 and a folder of 200 files of 64 KiB to the Blob emulator,
// puts bench::LinkProxy in front of it (40 ms round trip, 100 Mbit/s per connection, 800 Mbit/s in all)
// and prints, best of a few rounds each:
//   - the link's ceiling: 16 plain parallel range GETs of the big blob through the proxy;
//   - ours (download + verify, in a child process) against AzCopy "copy --check-md5 FailIfDifferent"
//     for the big blob through the proxy (target ours <= 0.8 x), and our share of the ceiling;
//   - ours against AzCopy "sync" for the folder through the proxy (target <= 1.0 x);
//   - the big blob on plain loopback, ours against AzCopy (target <= 0.5 x);
//   - our peak memory (VmHWM) over all of it (target <= 100 MiB).
// With --sweep it instead times ours through the proxy for several connection counts and piece sizes
// (how the defaults in download/builtin/fetchbudget.cpp were chosen).
//
// Needs VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY (bench/download/builtin/run.sh starts the services
// and sets them). Child modes: --file LINK DEST [CONNECTIONS PIECE_KIB WINDOW_MIB] and --folder LINK DEST
// [...], one download each with our engine. --upload-only uploads the blobs, prints their links and leaves
// them there.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "bench/common/childprocess.h"
#include "bench/common/linkproxy.h"
#include "common/recordingview.h"
#include "common/sharedkeyclient.h"
#include "download/engines.h"
#include "storage/httpexchange.h"

namespace {

constexpr qint64 kBlobSize = 256LL * 1024 * 1024;
constexpr int kSmallFiles = 200;
constexpr qint64 kSmallSize = 64 * 1024;
constexpr int kRounds = 3;   // the machine may be busy: the best of a few runs
const QString kContainer = QStringLiteral("benchchunked");

using bench::Measured;

download::FetchTuning tuningFrom(const QStringList &args, int first)
{
    download::FetchTuning tuning = download::defaultFetchTuning();
    if (args.size() > first + 2) {
        tuning.connections = args.at(first).toInt();
        tuning.pieceSize = args.at(first + 1).toLongLong() * 1024;
        tuning.aheadBytes = args.at(first + 2).toLongLong() * 1024 * 1024;
    }
    return tuning;
}

// The child: one download with our engine; exit 0 when it ended verified and complete.
int childMain(const QStringList &args)
{
    RecordingView view;
    download::DownloadFlags flags;
    const download::FetchTuning tuning = tuningFrom(args, 4);
    if (args.at(1) == QLatin1String("--file")) {
        download::chunksDownload(args.at(2), args.at(3), view, flags, tuning);
        std::printf("%s\n%s\n", qPrintable(view.logText()), qPrintable(view.warnings().join(QLatin1Char('\n'))));
        return view.logText().contains(QLatin1String("File integrity verified!")) ? 0 : 1;
    }
    download::containerDownload(args.at(2), args.at(3), std::nullopt, view, flags, tuning);
    std::printf("%s\n%s\n", qPrintable(view.logText()), qPrintable(view.warnings().join(QLatin1Char('\n'))));
    return view.logText().endsWith(QStringLiteral("%1 files done, 0 failed\n").arg(kSmallFiles)) ? 0 : 1;
}

// The link's ceiling: `parallel` plain range GETs that together fetch the blob, each on its own connection.
double ceilingSeconds(const QString &link, int parallel)
{
    std::vector<std::unique_ptr<QNetworkAccessManager>> nams;
    QEventLoop loop;
    int open = parallel;
    bool ok = true;
    QElapsedTimer timer;
    timer.start();
    const qint64 part = kBlobSize / parallel;
    for (int i = 0; i < parallel; ++i) {
        nams.push_back(storage::detail::makeNetworkAccess());
        QNetworkRequest request = storage::detail::makeRequest(QUrl(link));
        request.setRawHeader("x-ms-range", QStringLiteral("bytes=%1-%2").arg(i * part).arg((i + 1) * part - 1).toLatin1());
        QNetworkReply *reply = nams.back()->get(request);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            ok = ok && reply->error() == QNetworkReply::NoError;
            reply->deleteLater();
            if (--open == 0)
                loop.quit();
        });
    }
    loop.exec();
    return ok ? timer.nsecsElapsed() / 1e9 : -1;
}

QString viaProxy(const QString &link, const bench::LinkProxy &proxy)
{
    QUrl url(link);
    url.setPort(proxy.port());
    return url.toString(QUrl::FullyEncoded);
}

const char *mark(bool ok) { return ok ? "ok" : "MISSED"; }

class Bench {
public:
    explicit Bench(const QDir &dir) : m_dir(dir) {}

    // Best of kRounds runs of a download into a fresh destination.
    Measured best(const QString &label, const std::function<QStringList(const QString &dest)> &command,
                  int rounds = kRounds)
    {
        Measured best{1e9, 0, 0};
        for (int round = 0; round < rounds; ++round) {
            const QString dest = m_dir.filePath(QStringLiteral("dest"));
            QDir(dest).removeRecursively();
            QFile::remove(dest);
            const QString out = m_dir.filePath(QStringLiteral("child.out"));
            const Measured m = bench::runChild(command(dest), out);
            if (m.exitCode != 0) {
                std::printf("  %s failed (exit %d):\n%s\n", qPrintable(label), m.exitCode, qPrintable(bench::lastLines(out)));
                m_failed = true;
            }
            std::printf("  round %d  %-28s %7.3f s  peak %6.1f MiB\n", round + 1, qPrintable(label), m.seconds, m.peakMiB);
            std::fflush(stdout);
            best.seconds = std::min(best.seconds, m.seconds);
            best.peakMiB = std::max(best.peakMiB, m.peakMiB);
        }
        return best;
    }

    bool failed() const { return m_failed; }

private:
    QDir m_dir;
    bool m_failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && (args.at(1) == QLatin1String("--file") || args.at(1) == QLatin1String("--folder")))
        return childMain(args);

    const QString endpoint = qEnvironmentVariable("VELLORA_TEST_AZURITE_BLOB_HOST");
    const QString azcopy = qEnvironmentVariable("VELLORA_TEST_AZCOPY");
    if (endpoint.isEmpty() || azcopy.isEmpty()) {
        std::fprintf(stderr, "VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY must be set: use bench/download/builtin/run.sh\n");
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const QDir dir(work.path());
    dir.mkpath(QStringLiteral("azcopy-logs"));
    dir.mkpath(QStringLiteral("azcopy-plans"));
    qputenv("AZCOPY_LOG_LOCATION", dir.filePath(QStringLiteral("azcopy-logs")).toLocal8Bit());
    qputenv("AZCOPY_JOB_PLAN_LOCATION", dir.filePath(QStringLiteral("azcopy-plans")).toLocal8Bit());

    std::printf("Uploading a %lld MiB blob and %d files of %lld KiB to %s ...\n", kBlobSize >> 20, kSmallFiles,
                kSmallSize >> 10, qPrintable(endpoint));
    std::fflush(stdout);
    testsupport::SharedKeyClient store(endpoint);
    store.createContainer(kContainer);
    {
        QByteArray data(kBlobSize, Qt::Uninitialized);
        quint64 x = 88172645463325252ULL;
        for (qint64 i = 0; i < kBlobSize; i += 8) {
            x ^= x << 13; x ^= x >> 7; x ^= x << 17;
            memcpy(data.data() + i, &x, 8);
        }
        store.uploadBlob(kContainer, QStringLiteral("bench.bin"), data);
        for (int i = 0; i < kSmallFiles; ++i)
            store.uploadBlob(kContainer, QStringLiteral("set/f%1.bin").arg(i, 3, 10, QLatin1Char('0')), data.mid(i * kSmallSize, kSmallSize));
    }
    const QString fileLink = store.blobLink(kContainer, QStringLiteral("bench.bin"));
    const QString folderLink = store.containerUrl(kContainer) + QStringLiteral("/set?")
                               + store.containerSas(kContainer, QStringLiteral("rl"), QDateTime::currentDateTimeUtc().addSecs(7200));

    if (args.contains(QStringLiteral("--upload-only"))) {   // leaves the blobs for trying things by hand
        std::printf("%s\n%s\n", qPrintable(fileLink), qPrintable(folderLink));
        return 0;
    }

    bench::LinkShape shape;
    shape.lifetimeSeconds = 1800;
    bench::LinkProxy proxy(QUrl(endpoint).host(), quint16(QUrl(endpoint).port()), shape);
    if (!proxy.start()) {
        std::fprintf(stderr, "the link proxy could not listen\n");
        return 2;
    }
    const QString self = QCoreApplication::applicationFilePath();
    Bench bench(dir);

    if (args.contains(QStringLiteral("--sweep"))) {
        std::printf("Ours through the link, %lld MiB (connections, piece KiB, window MiB: best time, peak)\n", kBlobSize >> 20);
        for (int connections : {8, 12, 16, 24}) {
            for (int pieceKiB : {1024, 2048, 4096, 8192}) {
                for (int windowMiB : {32, 64}) {
                    const QStringList tuning{QString::number(connections), QString::number(pieceKiB), QString::number(windowMiB)};
                    const Measured m = bench.best(QStringLiteral("%1 x %2 KiB, %3 MiB").arg(connections).arg(pieceKiB).arg(windowMiB),
                                                  [&](const QString &dest) {
                                                      return QStringList{self, QStringLiteral("--file"), viaProxy(fileLink, proxy), dest} + tuning;
                                                  }, 1);
                    std::printf("%2d x %5d KiB, window %2d MiB: %6.3f s, peak %5.1f MiB\n", connections, pieceKiB, windowMiB,
                                m.seconds, m.peakMiB);
                }
            }
        }
        std::printf("Ours through the link, %d files of %lld KiB (connections: best time)\n", kSmallFiles, kSmallSize >> 10);
        for (int connections : {4, 8, 16, 32}) {
            const QStringList tuning{QString::number(connections), QStringLiteral("4096"), QStringLiteral("64")};
            const Measured m = bench.best(QStringLiteral("folder, %1 connections").arg(connections), [&](const QString &dest) {
                QDir().mkpath(dest);
                return QStringList{self, QStringLiteral("--folder"), viaProxy(folderLink, proxy), dest} + tuning;
            }, 1);
            std::printf("%2d connections: %6.3f s, peak %5.1f MiB\n", connections, m.seconds, m.peakMiB);
        }
        store.deleteContainer(kContainer);
        return bench.failed() ? 1 : 0;
    }

    double ceiling = 1e9;
    for (int round = 0; round < kRounds; ++round)
        ceiling = std::min(ceiling, ceilingSeconds(viaProxy(fileLink, proxy), 16));
    std::printf("  link ceiling (16 plain parallel GETs): %.3f s\n", ceiling);
    std::fflush(stdout);

    const auto azcopyCommand = [&](const QString &verb, const QString &link) {
        return [&, verb, link](const QString &dest) {
            return QStringList{azcopy, verb, link, dest, QStringLiteral("--check-md5"), QStringLiteral("FailIfDifferent"),
                               QStringLiteral("--recursive"), QStringLiteral("--skip-version-check")};
        };
    };
    const auto oursCommand = [&](const QString &mode, const QString &link) {
        return [&, mode, link](const QString &dest) { return QStringList{self, mode, link, dest}; };
    };
    const Measured oursWan = bench.best(QStringLiteral("ours, file via link"), oursCommand(QStringLiteral("--file"), viaProxy(fileLink, proxy)));
    const Measured azWan = bench.best(QStringLiteral("AzCopy copy, file via link"), azcopyCommand(QStringLiteral("copy"), viaProxy(fileLink, proxy)));
    const Measured oursSet = bench.best(QStringLiteral("ours, folder via link"), [&](const QString &dest) {
        QDir().mkpath(dest);
        return QStringList{self, QStringLiteral("--folder"), viaProxy(folderLink, proxy), dest};
    });
    const Measured azSet = bench.best(QStringLiteral("AzCopy sync, folder via link"), [&](const QString &dest) {
        QDir().mkpath(dest);
        return azcopyCommand(QStringLiteral("sync"), viaProxy(folderLink, proxy))(dest);
    });
    const Measured oursLoop = bench.best(QStringLiteral("ours, file on loopback"), oursCommand(QStringLiteral("--file"), fileLink));
    const Measured azLoop = bench.best(QStringLiteral("AzCopy copy, file on loopback"), azcopyCommand(QStringLiteral("copy"), fileLink));
    proxy.stop();

    const double fileRatio = oursWan.seconds / azWan.seconds;
    const double setRatio = oursSet.seconds / azSet.seconds;
    const double loopRatio = oursLoop.seconds / azLoop.seconds;
    const double peak = std::max({oursWan.peakMiB, oursSet.peakMiB, oursLoop.peakMiB});
    std::printf("\nEmulated link: %d ms round trip, %.0f Mbit/s per connection, %.0f Mbit/s in all (best of %d rounds)\n",
                shape.roundTripMs, shape.connectionMbitPerSecond, shape.linkMbitPerSecond, kRounds);
    std::printf("  link ceiling, 16 plain parallel GETs of %lld MiB: %7.3f s (%.1f MiB/s)\n", kBlobSize >> 20, ceiling,
                (kBlobSize >> 20) / ceiling);
    std::printf("  %lld MiB file, ours (download + verify): %7.3f s, peak %5.1f MiB; %.0f%% of the ceiling's speed\n",
                kBlobSize >> 20, oursWan.seconds, oursWan.peakMiB, 100.0 * ceiling / oursWan.seconds);
    std::printf("  %lld MiB file, AzCopy copy --check-md5:  %7.3f s, peak %5.1f MiB\n", kBlobSize >> 20, azWan.seconds, azWan.peakMiB);
    std::printf("  %d files of %lld KiB, ours:             %7.3f s, peak %5.1f MiB\n", kSmallFiles, kSmallSize >> 10,
                oursSet.seconds, oursSet.peakMiB);
    std::printf("  %d files of %lld KiB, AzCopy sync:      %7.3f s, peak %5.1f MiB\n", kSmallFiles, kSmallSize >> 10,
                azSet.seconds, azSet.peakMiB);
    std::printf("Loopback\n");
    std::printf("  %lld MiB file, ours: %7.3f s, peak %5.1f MiB; AzCopy: %7.3f s, peak %5.1f MiB\n", kBlobSize >> 20,
                oursLoop.seconds, oursLoop.peakMiB, azLoop.seconds, azLoop.peakMiB);
    std::printf("Targets\n");
    std::printf("  link, file    ours / AzCopy = %.2f (<= 0.80)   %s\n", fileRatio, mark(fileRatio <= 0.80));
    std::printf("  link, folder  ours / AzCopy = %.2f (<= 1.00)   %s\n", setRatio, mark(setRatio <= 1.00));
    std::printf("  loopback      ours / AzCopy = %.2f (<= 0.50)   %s\n", loopRatio, mark(loopRatio <= 0.50));
    std::printf("  memory        our peak = %.1f MiB (<= 100)     %s\n", peak, mark(peak <= 100));

    store.deleteContainer(kContainer);
    return bench.failed() ? 1 : 0;
}
