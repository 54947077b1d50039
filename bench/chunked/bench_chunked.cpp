// Speed and memory of the chunked downloader against AzCopy, on the Blob emulator over loopback.
//
// Uploads one 256 MiB blob with a Content-MD5, then downloads it with our engine (download and verify,
// in a child process) and with AzCopy ("copy --check-md5 FailIfDifferent"), and times md5sum and our
// digest on the result. Prints wall time and peak memory (VmHWM) of each and checks the targets:
// ours <= 0.7 x AzCopy's time, our peak memory <= 100 MiB, our verify step <= 1.25 x md5sum's time.
//
// Needs VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY (bench/chunked/run.sh starts the
// services and sets them). Child mode: bench_chunked --engine LINK DESTINATION. With --upload-only it
// uploads the blob, prints its link and leaves it there; --fetch-only LINK then times each 20 MiB range
// request alone (nothing written), for profiling by hand.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "common/recordingview.h"
#include "common/sharedkeyclient.h"
#include "download/engines.h"
#include "download/filedigest.h"
#include "storage/blobclient.h"

extern char **environ;

namespace {

constexpr qint64 kBlobSize = 256LL * 1024 * 1024;
constexpr int kRounds = 3;   // the machine may be busy: the best of a few runs

struct Measured {
    double seconds = 0;
    double peakMiB = 0;
    int exitCode = -1;
};

// VmHWM of a running process in KiB, or -1.
qint64 highWaterKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs a program with its output into outputPath, and measures its wall time and peak resident memory.
Measured runChild(const QStringList &args, const QString &outputPath)
{
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outputPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    Measured m;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return m;
    }
    posix_spawn_file_actions_destroy(&actions);
    // ru_maxrss is no use here: Linux carries the spawning process's high-water mark over the exec. The
    // child's own mark (VmHWM of its address space) is read while it runs; it only grows.
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        const qint64 hwm = highWaterKiB(pid);
        if (hwm > 0)
            m.peakMiB = std::max(m.peakMiB, hwm / 1024.0);
        usleep(5000);
    }
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

QString lastLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    return QString::fromLocal8Bit(lines.mid(std::max<qsizetype>(0, lines.size() - 12)).join('\n'));
}

// The child: one chunked download; prints how long the verify step took.
class TimingView : public RecordingView {
public:
    QElapsedTimer clock;
    qint64 verifyStart = -1;
    qint64 verifyEnd = -1;
    void appendLog(const QString &text) override
    {
        RecordingView::appendLog(text);
        if (text.startsWith(QLatin1String("\nVerifying file integrity")))
            verifyStart = clock.nsecsElapsed();
        else if (text.startsWith(QLatin1String("md5 hash: ")))
            verifyEnd = clock.nsecsElapsed();
    }
};

int engineMain(const QString &link, const QString &destination)
{
    TimingView view;
    view.clock.start();
    download::DownloadFlags flags;
    download::chunksDownload(link, destination, view, flags);
    std::printf("%s\n", view.logText().toLocal8Bit().constData());
    if (view.verifyStart >= 0 && view.verifyEnd >= 0)
        std::printf("verify_seconds=%.3f\n", (view.verifyEnd - view.verifyStart) / 1e9);
    return view.logText().contains(QLatin1String("File integrity verified!")) ? 0 : 1;
}

// The range requests alone, one after the other as the engine makes them: the time of each.
int fetchOnlyMain(const QString &link)
{
    const auto parsed = storage::parseBlobLink(link);
    if (!parsed)
        return 2;
    storage::BlobClient client(*parsed);
    const storage::BlobProperties properties = client.getProperties();
    constexpr qint64 kRange = 20LL * 1024 * 1024;
    QElapsedTimer all;
    all.start();
    for (qint64 offset = 0; offset < properties.size; offset += kRange) {
        QElapsedTimer timer;
        timer.start();
        const qint64 length = std::min(kRange, properties.size - offset);
        const QByteArray body = client.getRange(offset, length, properties.etag);
        if (body.size() != length)
            return 1;
        std::printf("range at %10lld: %6.1f ms\n", offset, timer.nsecsElapsed() / 1e6);
    }
    std::printf("all ranges: %.3f s\n", all.nsecsElapsed() / 1e9);
    return 0;
}

double verifySecondsOf(const QString &output)
{
    QFile f(output);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("verify_seconds="))
            return line.mid(15).toDouble();
    }
    return -1;
}

const char *mark(bool ok) { return ok ? "ok" : "MISSED"; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--engine"))
        return engineMain(args.at(2), args.at(3));
    if (args.size() == 3 && args.at(1) == QLatin1String("--fetch-only")) {
        try {
            return fetchOnlyMain(args.at(2));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }

    const QString endpoint = qEnvironmentVariable("VELLORA_TEST_AZURITE_BLOB_HOST");
    const QString azcopy = qEnvironmentVariable("VELLORA_TEST_AZCOPY");
    if (endpoint.isEmpty() || azcopy.isEmpty()) {
        std::fprintf(stderr, "VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY must be set: use bench/chunked/run.sh\n");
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

    std::printf("Uploading a %lld MiB blob with Content-MD5 to %s ...\n", kBlobSize >> 20, endpoint.toLocal8Bit().constData());
    std::fflush(stdout);
    const QString container = QStringLiteral("benchchunked");
    QString link;
    {
        testsupport::SharedKeyClient store(endpoint);
        store.createContainer(container);
        QByteArray data(kBlobSize, Qt::Uninitialized);
        quint64 x = 88172645463325252ULL;
        for (qint64 i = 0; i < kBlobSize; i += 8) {
            x ^= x << 13; x ^= x >> 7; x ^= x << 17;
            memcpy(data.data() + i, &x, 8);
        }
        store.uploadBlob(container, QStringLiteral("bench.bin"), data);
        link = store.blobLink(container, QStringLiteral("bench.bin"));
    }
    if (args.contains(QStringLiteral("--upload-only"))) {   // leaves the blob for profiling by hand
        std::printf("%s\n", link.toLocal8Bit().constData());
        return 0;
    }

    Measured ours{1e9, 0, 0}, theirs{1e9, 0, 0};
    double oursVerify = 1e9;
    bool failed = false;
    for (int round = 0; round < kRounds; ++round) {
        const QString oursDest = dir.filePath(QStringLiteral("ours.bin"));
        QFile::remove(oursDest);
        const QString oursOut = dir.filePath(QStringLiteral("ours.out"));
        const Measured o = runChild({QCoreApplication::applicationFilePath(), QStringLiteral("--engine"), link, oursDest}, oursOut);
        if (o.exitCode != 0) {
            std::printf("our engine failed (exit %d):\n%s\n", o.exitCode, lastLines(oursOut).toLocal8Bit().constData());
            failed = true;
        }
        std::printf("round %d  ours:   %7.3f s  peak %6.1f MiB\n", round + 1, o.seconds, o.peakMiB);
        oursVerify = std::min(oursVerify, verifySecondsOf(oursOut));
        ours.seconds = std::min(ours.seconds, o.seconds);
        ours.peakMiB = std::max(ours.peakMiB, o.peakMiB);

        const QString theirDest = dir.filePath(QStringLiteral("azcopy.bin"));
        QFile::remove(theirDest);
        const QString theirOut = dir.filePath(QStringLiteral("azcopy.out"));
        const Measured t = runChild({azcopy, QStringLiteral("copy"), link, theirDest, QStringLiteral("--check-md5"),
                                     QStringLiteral("FailIfDifferent"), QStringLiteral("--skip-version-check")},
                                    theirOut);
        if (t.exitCode != 0) {
            std::printf("AzCopy failed (exit %d):\n%s\n", t.exitCode, lastLines(theirOut).toLocal8Bit().constData());
            failed = true;
        }
        std::printf("round %d  AzCopy: %7.3f s  peak %6.1f MiB\n", round + 1, t.seconds, t.peakMiB);
        theirs.seconds = std::min(theirs.seconds, t.seconds);
        theirs.peakMiB = std::max(theirs.peakMiB, t.peakMiB);
        std::fflush(stdout);
    }

    // The digest on the finished file (warm cache), ours in-process and md5sum's as a program.
    const QString result = dir.filePath(QStringLiteral("ours.bin"));
    double digest = 1e9, md5sum = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto hex = download::md5HexOfFile(result);
        digest = std::min(digest, timer.nsecsElapsed() / 1e9);
        if (!hex)
            failed = true;
        const Measured m = runChild({QStringLiteral("/usr/bin/md5sum"), result}, dir.filePath(QStringLiteral("md5sum.out")));
        md5sum = std::min(md5sum, m.seconds);
    }

    const double ratio = ours.seconds / theirs.seconds;
    const double verifyRatio = oursVerify / md5sum;
    std::printf("\nChunked downloader, %lld MiB blob on loopback (best of %d rounds)\n", kBlobSize >> 20, kRounds);
    std::printf("  ours (download + verify): %7.3f s, peak memory %6.1f MiB\n", ours.seconds, ours.peakMiB);
    std::printf("  AzCopy copy --check-md5:  %7.3f s, peak memory %6.1f MiB\n", theirs.seconds, theirs.peakMiB);
    std::printf("  verify step in our run:   %7.3f s (the digest follows the file during the fetch)\n", oursVerify);
    std::printf("  whole-file digest alone:  %7.3f s;  md5sum on the same file: %.3f s  (ratio %.2f)\n", digest,
                md5sum, digest / md5sum);
    std::printf("Targets\n");
    std::printf("  time   ours / AzCopy = %.2f (<= 0.70)      %s\n", ratio, mark(ratio <= 0.70));
    std::printf("  memory ours = %.1f MiB (<= 100 MiB)        %s\n", ours.peakMiB, mark(ours.peakMiB <= 100));
    std::printf("  verify ours / md5sum = %.2f (<= 1.25)      %s\n", verifyRatio, mark(verifyRatio <= 1.25));

    testsupport::SharedKeyClient(endpoint).deleteContainer(container);
    return failed ? 1 : 0;
}
