// Folder downloads on the command line (the real program, built-in engine), measured as a user runs them.
//
//   - Many small files on the regional link: 10,000 files of 16 KiB behind bench::LinkProxy (40 ms round
//     trip, 100 Mbit/s per connection, 800 Mbit/s in all); ours against AzCopy "sync" in the same run
//     (target ours <= 0.7 x). Twice: from the Blob emulator, and from the stand-in listing service under
//     the account's host name. The emulator's cost per request grows with the number of blobs it holds
//     (about 5 ms a request at 10,000, most of a core), so its row is mostly a measure of the emulator.
//   - Large files: 200 files of 8 MiB from the stand-in service on the same link, ours against AzCopy
//     "sync" (each run prints its peak threads and open files too).
//   - Peak memory (VmHWM) for a folder of 100,000 files, from the stand-in listing service, whose files
//     are already complete on disk (each is listed, named, checked and reported, none is fetched):
//     target <= 80 MiB.
//   - Peak memory for 1,000,000 listed entries (folder markers of the stand-in service: listed and
//     skipped, so no million files are written; one file of 64 bytes before them, as a folder with no
//     file at all is refused by the command line before it starts): target <= 100 MiB.
// The machine may be shared with other work: the times say what this run met, not the program's best.
//
// Needs VELLORA_TEST_AZURITE_BLOB_HOST, VELLORA_TEST_LISTING and VELLORA_TEST_AZCOPY
// (bench/download/folder/run.sh starts the services and sets them). --quick: 1,000 small files, and
// 10,000 and 100,000 entries, to try the benchmark itself. --small-only: the small files alone (no memory
// figures). --stand-in-only: the small and large files from the stand-in service alone; --large-only: the
// large files alone. --hold SECONDS: after the
// upload to the emulator, print the folder's link and wait that long before the runs (to look at one run
// by hand).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "bench/common/childprocess.h"
#include "bench/common/linkproxy.h"
#include "bench/common/standin.h"
#include "common/sharedkeyclient.h"

namespace {

constexpr qint64 kSmallSize = 16 * 1024;
constexpr qint64 kLargeSize = 8 * 1024 * 1024;
const QString kContainer = QStringLiteral("benchfolder");
// The stand-in service's blobs all carry this Last-Modified.
const QDateTime kListedTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC);

using bench::Measured;

const char *mark(bool ok) { return ok ? "ok" : "MISSED"; }

// One run of a command into a fresh destination; prepare() may fill the destination first. The files stay
// until the benchmark ends: deleting ten thousand files just before the next run would slow that run's
// file creation on some file systems (ext4 without a journal passes over recently deleted inodes).
Measured measure(const QDir &work, const QString &label, const std::function<QStringList(const QString &)> &command,
                 const std::function<void(const QString &)> &prepare = {})
{
    static int runs = 0;
    const QString dest = work.filePath(QStringLiteral("dest%1").arg(++runs));
    QDir().mkpath(dest);
    if (prepare)
        prepare(dest);
    const QString out = work.filePath(QStringLiteral("child.out"));
    const Measured m = bench::runChild(command(dest), out, 3600);
    if (m.exitCode != 0)
        std::printf("  %s failed (exit %d):\n%s\n", qPrintable(label), m.exitCode, qPrintable(bench::lastLines(out)));
    std::printf("  %-44s %8.2f s  peak %6.1f MiB  %4d threads  %5d open files  exit %d\n", qPrintable(label), m.seconds,
                m.peakMiB, m.peakThreads, m.peakFiles, m.exitCode);
    std::fflush(stdout);
    return m;
}

// Files as a folder download leaves them complete: the listed length and the blob's Last-Modified.
void completeFiles(const QString &dest, int count, qint64 size)
{
    const QByteArray bytes(int(size), 'x');
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(dest).filePath(QStringLiteral("f%1.bin").arg(i, 8, 10, QLatin1Char('0'))));
        // Flushed before the time is set: a later write would stamp it anew.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size || !file.flush()
            || !file.setFileTime(kListedTime, QFileDevice::FileModificationTime)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file.fileName()));
            return;
        }
    }
}

// The files of one service through the link: ours and AzCopy sync, one run each.
struct SmallRun {
    int count = 0;
    qint64 size = kSmallSize;
    Measured ours;
    Measured azcopy;

    // Prints the row; returns whether both ran through (the ratio is printed, not judged by the exit).
    bool print(const QString &service) const
    {
        const double ratio = ours.seconds / azcopy.seconds;
        std::printf("  %d x %lld KiB from %s via the link: ours %.2f s (peak %.1f MiB, %d threads, %d open files), "
                    "AzCopy sync %.2f s (peak %.1f MiB, %d threads, %d open files)\n",
                    count, size >> 10, qPrintable(service), ours.seconds, ours.peakMiB, ours.peakThreads, ours.peakFiles,
                    azcopy.seconds, azcopy.peakMiB, azcopy.peakThreads, azcopy.peakFiles);
        std::printf("    ours / AzCopy sync = %.2f (<= 0.70)   %s\n", ratio, mark(ratio <= 0.70 && ours.exitCode == 0));
        return ours.exitCode == 0 && azcopy.exitCode == 0;
    }
};

using Command = std::function<QStringList(const QString &)>;

// `count` files of `size` bytes in the folder `folder` (a URL without its query), through the regional
// link in front of the folder's service.
SmallRun smallFiles(const QDir &work, const std::function<Command(const QString &)> &ours, const QString &azcopy,
                    const QString &folder, const QString &sas, int count, int holdSeconds, bool azcopyFirst,
                    qint64 size = kSmallSize)
{
    SmallRun run;
    run.count = count;
    run.size = size;
    bench::LinkShape shape;
    shape.lifetimeSeconds = 3600;
    QUrl folderUrl(folder);
    bench::LinkProxy proxy(folderUrl.host(), quint16(folderUrl.port()), shape);
    if (!proxy.start()) {
        std::fprintf(stderr, "the link proxy could not listen\n");
        return run;
    }
    const QString service = folderUrl.authority();
    folderUrl.setPort(proxy.port());
    const QString folderLink = folderUrl.toString(QUrl::FullyEncoded) + QStringLiteral("?") + sas;
    std::printf("%d files of %lld KiB from %s through the link (%d ms round trip, %.0f Mbit/s per connection, %.0f Mbit/s in all)\n",
                count, size >> 10, qPrintable(service), shape.roundTripMs, shape.connectionMbitPerSecond,
                shape.linkMbitPerSecond);
    std::fflush(stdout);
    if (holdSeconds > 0) {
        std::printf("Folder link: %s\nWaiting %d s\n", qPrintable(folderLink), holdSeconds);
        std::fflush(stdout);
        QThread::sleep(unsigned(holdSeconds));
    }
    const auto runAzcopy = [&] {
        run.azcopy = measure(work, QStringLiteral("AzCopy sync"), [&](const QString &dest) {
            return QStringList{azcopy, QStringLiteral("sync"), folderLink, dest, QStringLiteral("--check-md5"),
                               QStringLiteral("FailIfDifferent"), QStringLiteral("--recursive"), QStringLiteral("--skip-version-check")};
        });
    };
    if (azcopyFirst)
        runAzcopy();
    run.ours = measure(work, QStringLiteral("ours (download --engine=builtin)"), ours(folderLink));
    if (!azcopyFirst)
        runAzcopy();
    proxy.stop();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    const bool largeOnly = args.contains(QStringLiteral("--large-only"));
    const bool standInOnly = largeOnly || args.contains(QStringLiteral("--stand-in-only"));
    const bool smallOnly = standInOnly || args.contains(QStringLiteral("--small-only"));
    const int holdAt = args.indexOf(QStringLiteral("--hold"));
    const int holdSeconds = holdAt > 0 && holdAt + 1 < args.size() ? args.at(holdAt + 1).toInt() : 0;
    const QString blobHost = qEnvironmentVariable("VELLORA_TEST_AZURITE_BLOB_HOST");
    const QString listing = qEnvironmentVariable("VELLORA_TEST_LISTING");
    const QString azcopy = qEnvironmentVariable("VELLORA_TEST_AZCOPY");
    if (blobHost.isEmpty() || listing.isEmpty() || azcopy.isEmpty()) {
        std::fprintf(stderr, "VELLORA_TEST_AZURITE_BLOB_HOST, VELLORA_TEST_LISTING and VELLORA_TEST_AZCOPY must be set: "
                             "use bench/download/folder/run.sh\n");
        return 2;
    }
    const int count = quick ? 1000 : 10000;
    const int folderFiles = quick ? 10000 : 100000;
    const int listedEntries = quick ? 100000 : 1000000;
    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const QDir dir(work.path());
    bench::keepAzcopyFilesUnder(work.path());
    const auto ours = [](const QString &link) {
        return [link](const QString &dest) {
            return QStringList{QStringLiteral(VELLORA_EXECUTABLE), QStringLiteral("download"), QStringLiteral("--engine=builtin"),
                               link, dest};
        };
    };

    // Memory first: it needs no upload.
    Measured files;
    Measured entries;
    if (!smallOnly) {
        std::printf("Peak memory, command line, built-in engine, stand-in listing service\n");
        std::fflush(stdout);
        testsupport::SharedKeyClient fake(listing);
        const auto fakeLink = [&](const QString &container) {
            return fake.containerUrl(container) + QStringLiteral("/set?")
                   + fake.containerSas(container, QStringLiteral("rl"), QDateTime::currentDateTimeUtc().addSecs(7200));
        };
        files = measure(dir, QStringLiteral("%1 files, complete on disk").arg(folderFiles),
                        ours(fakeLink(QStringLiteral("sorted-%1-64").arg(folderFiles))),
                        [&](const QString &dest) { completeFiles(dest, folderFiles, 64); });
        entries = measure(dir, QStringLiteral("%1 listed entries, skipped").arg(listedEntries),
                          ours(fakeLink(QStringLiteral("markers-%1-64").arg(listedEntries))));
    }

    SmallRun emulator;
    if (!standInOnly) {
        std::printf("Uploading %d files of %lld KiB to %s ...\n", count, kSmallSize >> 10, qPrintable(blobHost));
        std::fflush(stdout);
        testsupport::SharedKeyClient store(blobHost);
        store.deleteContainer(kContainer);
        store.createContainer(kContainer);
        store.createFolderMarker(kContainer, QStringLiteral("set"));
        for (int i = 0; i < count; ++i) {
            QByteArray data(int(kSmallSize), Qt::Uninitialized);
            quint64 x = 88172645463325252ULL + quint64(i);
            for (qint64 j = 0; j + 8 <= kSmallSize; j += 8) {
                x ^= x << 13; x ^= x >> 7; x ^= x << 17;
                memcpy(data.data() + j, &x, 8);
            }
            store.uploadBlob(kContainer, QStringLiteral("set/f%1.bin").arg(i, 5, 10, QLatin1Char('0')), data);
        }
        emulator = smallFiles(dir, ours, azcopy, store.containerUrl(kContainer) + QStringLiteral("/set"),
                              store.containerSas(kContainer, QStringLiteral("rl"), QDateTime::currentDateTimeUtc().addSecs(7200)),
                              count, holdSeconds, false);
        store.deleteContainer(kContainer);
    }

    // The same folder from the stand-in service, whose cost per request does not grow with the folder as
    // the emulator's does (measured: about 1.5 ms of its CPU a request at 1,000 blobs, 5 ms at 10,000): a
    // measure of the two programs rather than of the emulator. AzCopy runs first here, so that each program
    // runs once first and once second.
    testsupport::SharedKeyClient standIn(listing);
    // `files` files of `size` bytes from the stand-in service, whose blobs are made up from the
    // container's name.
    const auto fromStandIn = [&](int files, qint64 size, bool azcopyFirst) {
        const QString container = QStringLiteral("sorted-%1-%2").arg(files).arg(size);
        QUrl folder(bench::standInEndpoint(listing, blobHost));
        folder.setPath(QStringLiteral("/%1/set").arg(container));
        return smallFiles(dir, ours, azcopy, folder.toString(),
                          standIn.containerSas(container, QStringLiteral("rl"), QDateTime::currentDateTimeUtc().addSecs(7200)),
                          files, 0, azcopyFirst, size);
    };
    const SmallRun fast = largeOnly ? SmallRun() : fromStandIn(count, kSmallSize, true);

    // Large files of a folder: what the connections they share bring, and the threads and open files
    // they cost.
    const SmallRun large = fromStandIn(quick ? 40 : 200, kLargeSize, false);

    std::printf("\nFigures (one run each; the machine is shared, so times vary from run to run)\n");
    const bool smallOk = (standInOnly || emulator.print(QStringLiteral("the Blob emulator")))
                         & (largeOnly || fast.print(QStringLiteral("the stand-in service")))
                         & large.print(QStringLiteral("the stand-in service"));
    if (smallOnly)
        return smallOk ? 0 : 1;
    std::printf("  %d files      peak %.1f MiB (<= 80)   %s\n", folderFiles, files.peakMiB,
                mark(files.peakMiB <= 80 && files.exitCode == 0));
    std::printf("  %d entries    peak %.1f MiB (<= 100)  %s\n", listedEntries, entries.peakMiB,
                mark(entries.peakMiB <= 100 && entries.exitCode == 0));
    return smallOk && files.exitCode == 0 && entries.exitCode == 0 ? 0 : 1;
}
