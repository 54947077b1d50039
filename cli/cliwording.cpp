#include "cli/cliwording.h"

namespace vellora::cli {

std::optional<QString> terminalWording(const QString &line)
{
    // A pause of the built-in engine: the run's closing line says what the next run does.
    if (line == QLatin1String("DOWNLOAD PAUSED"))
        return QStringLiteral("Download stopped");
    if (line == QLatin1String("Press Resume to resume download, or will automatically resume on re-download of file"))
        return std::nullopt;
    // AzCopy's stop saves the log into the destination, which for a single file is no folder.
    if (line == QLatin1String("Could not save log. Single file?"))
        return QStringLiteral("No download_log.txt was saved: the destination is not a folder that can be written");
    // AzCopy's first line speaks of the window's download "to the same location and filename".
    if (line == QLatin1String("If download fails, resume by attempting the download again to the same location and filename"))
        return QStringLiteral("If the download fails, run the same command again");
    // Without an MD5 of the whole file on the server, the built-in engine's ranges were each checked.
    if (line.startsWith(QLatin1String("Every range was checked against the MD5 the service sent with it")))
        return QStringLiteral("Verified in transit: every range was checked against the MD5 the service sent with it")
               + line.mid(line.indexOf(QLatin1String(" (")));
    return line;
}

} // namespace vellora::cli
