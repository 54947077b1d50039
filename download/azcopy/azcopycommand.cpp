/*
 * Builds the argument lists that runAzcopy joins into one AzCopy command: the base command line
 * first, then selection, output and rate arguments. The optional lists are empty when there is
 * nothing to add, so they can be appended as they are; only a selection without a value ends the
 * run before the tool starts. The output mode is the one setting kept between calls, and it holds
 * for the whole program.
 */
#include "download/azcopy/azcopycommand.h"

#include <atomic>
#include <cmath>
#include <QRegularExpression>

#include "download/pathfilter.h"

namespace download {

namespace {
std::atomic<bool> g_jsonOutput{false};
} // namespace

QStringList azcopyOutputArguments()
{
    // runAzcopy also tests this list for emptiness, to decide whether a folder's size needs a
    // listing of its own.
    if (!g_jsonOutput.load())
        return {};
    return {QStringLiteral("--output-type"), QStringLiteral("json")};
}

void setAzcopyJsonOutput(bool json)
{
    g_jsonOutput = json;
}

std::optional<QString> azcopyExecutableName(const QString &systemName)
{
    if (systemName == QLatin1String("Windows"))
        return QStringLiteral("azcopy.exe");
    if (systemName == QLatin1String("Linux"))
        return QStringLiteral("azcopy");
    if (systemName == QLatin1String("Darwin"))
        return QStringLiteral("azcopymac");
    return std::nullopt;
}

QStringList azcopyCommandLine(const QString &executable, const QString &sas_url, const QString &saveDirectory,
                              bool isDirectory)
{
    return {executable,
            isDirectory ? QStringLiteral("sync") : QStringLiteral("copy"),
            sas_url,
            saveDirectory,
            QStringLiteral("--check-md5"),
            QStringLiteral("FailIfDifferent"),
            QStringLiteral("--recursive"),
            QStringLiteral("--skip-version-check")};
}

std::optional<QStringList> azcopySelectionArguments(const TransferOptions &options, bool isDirectory, QString *error)
{
    QStringList arguments;
    // A single file ignores the patterns, even ones the tool could not take.
    if (!isDirectory)
        return arguments;
    for (const auto &[patterns, option] : {std::pair{&options.include, QStringLiteral("--include-regex")},
                                           std::pair{&options.exclude, QStringLiteral("--exclude-regex")}}) {
        if (patterns->isEmpty())
            continue;
        // One list that cannot be expressed rejects the whole selection, since leaving it out
        // would download other files than asked for.
        const std::optional<QString> regex = PathFilter::toolRegex(*patterns, error);
        if (!regex)
            return std::nullopt;
        arguments << option << *regex;
    }
    return arguments;
}

QStringList azcopyRateArguments(qint64 bytesPerSecond)
{
    if (bytesPerSecond <= 0)
        return {};
    // Rounded down to what is written, so that the piece is sized for the cap the tool reads.
    const double mbps = std::floor(qMax(kLeastCapMbps, double(bytesPerSecond) * 8 / 1e6) * 1000) / 1000;
    // A whole number of 64 KiB (the tool takes a fraction of a MiB only when it is a whole number of bytes).
    const qint64 sixteenths = qBound<qint64>(1, qint64(mbps * 1e6 / 8 / 2) / (64 << 10), qint64(8 * 16));
    // For 1,000,000 bytes per second the cap is 8.000; half a second is 500,000 bytes, which holds
    // 7 whole steps of 64 KiB, so the block size is 7 / 16 = 0.4375. Four decimals write any
    // sixteenth exactly.
    return {QStringLiteral("--cap-mbps"), QString::number(mbps, 'f', 3), QStringLiteral("--block-size-mb"),
            QString::number(double(sixteenths) / 16, 'f', 4)};
}

bool reportsFailedFiles(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral("[1-9] Failed"));
    return pattern.match(line).hasMatch();
}

} // namespace download
