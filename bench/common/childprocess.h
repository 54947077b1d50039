#pragma once

#include <QString>
#include <QStringList>

namespace bench {

// A program run to its end by a benchmark: its wall time, peak resident memory and exit code.
struct Measured {
    double seconds = 0;
    double peakMiB = 0;
    double cpuSeconds = 0;   // user and system time of the child itself
    int exitCode = -1;
};

// Runs args[0] with the other arguments, standard output and error into outputPath, standard input from
// /dev/null; its peak memory is the high-water mark of its own address space (VmHWM, Linux), read
// while it runs. Kills it after timeoutSeconds (exit code 128 + SIGKILL then).
Measured runChild(const QStringList &args, const QString &outputPath, int timeoutSeconds = 600);

// Sends the AzCopy children's logs and job plans into folders under `dir` (it must outlive them), so that
// a benchmark leaves nothing in the user's home or cache.
void keepAzcopyFilesUnder(const QString &dir);

// The last lines of a file, to show why a child failed.
QString lastLines(const QString &path, int count = 12);

} // namespace bench
