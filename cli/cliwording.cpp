#include "cli/cliwording.h"

namespace vellora::cli {

std::optional<QString> terminalWording(const QString &line)
{
    // A pause of the built-in engine: the run's closing line says what the next run does.
    if (line == QLatin1String("DOWNLOAD PAUSED"))
        return QStringLiteral("Download stopped");
    if (line == QLatin1String("Press Resume to resume download, or will automatically resume on re-download of file"))
        return std::nullopt;
    // AzCopy's stop: the closing line says where its log was saved, if it was (a single file's
    // destination is no folder to save it in), and what the next run does.
    if (line == QLatin1String("Saving paused job information at download_log.txt")
        || line == QLatin1String("Could not save log. Single file?"))
        return std::nullopt;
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
