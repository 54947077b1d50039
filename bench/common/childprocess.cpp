/*
 * Runs a benchmark's child process while sampling its memory, threads and descriptors from /proc,
 * and prepares the options and folders such a run needs. The parts meet in the process
 * environment: programBench reads the services from it, placeAzcopy writes folder variables into
 * it through keepAzcopyFilesUnder, and runChild hands it on to the child. The folders must
 * therefore be set before runChild is called.
 */
#include "bench/common/childprocess.h"

#include <algorithm>
#include <utility>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>

extern char **environ;

namespace bench {

namespace {

// VmHWM of a running process in KiB, or -1.
qint64 highWaterKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From "VmHWM:   20480 kB", cutting the 6 characters of the label, trimming and taking the
        // first word gives 20480.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // A child that has exited but is not yet reaped has no VmHWM line; the caller then keeps its
    // earlier peak.
    return -1;
}

// The number of threads (Threads: in its status) and of open descriptors of a running process; 0 when
// it is gone.
void sampleCounts(pid_t pid, Measured &m)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                m.peakThreads = std::max(m.peakThreads, line.mid(8).trimmed().toInt());
        }
    }
    // The links of sockets and pipes in fd point at no real path; QDir::System keeps them in the
    // listing. A process that is gone gives an empty list, which leaves the peak as it was.
    const int files = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    m.peakFiles = std::max(m.peakFiles, files);
}

} // namespace

Measured runChild(const QStringList &args, const QString &outputPath, int timeoutSeconds)
{
    // argv points into these byte arrays, so they are all stored first and must live until
    // posix_spawn returns. args needs at least the program's path, which is not looked up in PATH.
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
    // Must follow the open of descriptor 1: the copy then shares its file offset, so output and
    // errors do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    Measured m;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The exit code stays -1 here, a value no reaped child gives.
    if (spawned != 0)
        return m;
    // ru_maxrss is no use here: Linux carries the spawning process's high-water mark over the exec. The
    // child's own mark (VmHWM of its address space) is read while it runs; it only grows.
    int status = 0;
    struct rusage usage {};
    int samples = 0;
    for (;;) {
        // WNOHANG gives 0 while the child runs. Until it is reaped here its pid cannot be reused,
        // so the samples below are still this child's.
        if (wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        const qint64 hwm = highWaterKiB(pid);
        if (hwm > 0)
            m.peakMiB = std::max(m.peakMiB, hwm / 1024.0);
        // The threads and descriptors are counted less often: a listing of a thousand descriptors costs.
        if (++samples % 4 == 0)
            sampleCounts(pid, m);
        // The loop goes on after the kill because the child must still be reaped; a later wait4
        // ends it, and exitCode becomes 128 + 9 = 137.
        if (timer.elapsed() > qint64(timeoutSeconds) * 1000)
            kill(pid, SIGKILL);
        usleep(5000);
    }
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                   + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

QString lastLines(const QString &path, int count)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    return QString::fromLocal8Bit(lines.mid(std::max<qsizetype>(0, lines.size() - count)).join('\n'));
}

void keepAzcopyFilesUnder(const QString &dir)
{
    const QDir base(dir);
    const std::pair<const char *, const char *> folders[] = {{"AZCOPY_LOG_LOCATION", "azcopy-logs"},
                                                              {"AZCOPY_JOB_PLAN_LOCATION", "azcopy-plans"}};
    for (const auto &[variable, name] : folders) {
        const QString folder = base.filePath(QLatin1String(name));
        base.mkpath(folder);
        qputenv(variable, folder.toLocal8Bit());
    }
}

std::optional<ProgramBench> programBench(const QStringList &args, const QString &defaultProgram, const char *name,
                                         const char *script)
{
    ProgramBench b;
    b.program = defaultProgram;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--quick")) {
            b.quick = true;
        } else if (args.at(i) == QLatin1String("--program") && i + 1 < args.size()) {
            // Steps over the path so that it is not read as an option. A --program without a path
            // after it ends in the usage line.
            b.program = args.at(++i);
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--program PATH]\n", name);
            return std::nullopt;
        }
    }
    b.endpoint = qEnvironmentVariable("VELLORA_TEST_AZURITE_BLOB_HOST");
    b.azcopy = qEnvironmentVariable("VELLORA_TEST_AZCOPY");
    if (b.endpoint.isEmpty() || b.azcopy.isEmpty()) {
        std::fprintf(stderr, "VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY must be set: use %s\n", script);
        return std::nullopt;
    }
    return b;
}

bool placeAzcopy(const QString &dir, const QString &azcopy)
{
    keepAzcopyFilesUnder(dir);
    const QDir d(dir);
    // The folder must exist before the link is made. QFile::link fails when the name is taken, so
    // dir must not already hold a data/azcopy.
    if (!d.mkpath(QStringLiteral("data")) || !QFile::link(azcopy, d.filePath(QStringLiteral("data/azcopy")))) {
        std::fprintf(stderr, "could not place AzCopy in %s/data\n", qPrintable(dir));
        return false;
    }
    return true;
}

} // namespace bench
