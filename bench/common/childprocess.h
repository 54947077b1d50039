#pragma once

#include <optional>
#include <QString>
#include <QStringList>

namespace bench {

// A program run to its end by a benchmark: its wall time, peak resident memory and exit code.
struct Measured {
    double seconds = 0;
    double peakMiB = 0;
    double cpuSeconds = 0;   // user and system time of the child itself
    int peakThreads = 0;     // the most threads it ran at once, sampled while it runs (Linux)
    int peakFiles = 0;       // the most files it held open at once (its descriptors), sampled likewise
    int exitCode = -1;
};

// Runs args[0] with the other arguments, standard output and error into outputPath, standard input from
// /dev/null; its peak memory is the high-water mark of its own address space (VmHWM, Linux), read
// while it runs. Kills it after timeoutSeconds (exit code 128 + SIGKILL then).
Measured runChild(const QStringList &args, const QString &outputPath, int timeoutSeconds = 600);

// Sends the AzCopy children's logs and job plans into folders under `dir` (it must outlive them), so that
// a benchmark leaves nothing in the user's home or cache.
void keepAzcopyFilesUnder(const QString &dir);

// What a benchmark that runs the real program against the Blob emulator needs: its options (--quick,
// --program PATH) and the services from the environment (VELLORA_TEST_AZURITE_BLOB_HOST,
// VELLORA_TEST_AZCOPY). Nothing, after a usage line or what is missing on standard error, when they are
// not all there; `script` is the one that starts the services.
struct ProgramBench {
    bool quick = false;
    QString program;
    QString endpoint;
    QString azcopy;
};
std::optional<ProgramBench> programBench(const QStringList &args, const QString &defaultProgram, const char *name,
                                         const char *script);
// Makes `dir` the program's working folder: AzCopy in its data folder, where the program looks for it, and
// AzCopy's own files kept under it (keepAzcopyFilesUnder). False, with why on standard error, if it cannot.
bool placeAzcopy(const QString &dir, const QString &azcopy);

// The last lines of a file, to show why a child failed.
QString lastLines(const QString &path, int count = 12);

} // namespace bench
