/*
 * Decides whether a folder code may be downloaded to a destination that holds the program's data
 * folder. Local path checks come first, so the service is asked only when the data folder lies
 * inside the destination and the code parses. A listing error gives the same empty text as a
 * permitted download.
 */
#include "download/folder/programfolder.h"

#include <exception>
#include <QDir>

#include "download/destinationcheck.h"
#include "download/folder/folderlink.h"
#include "storage/blobclient.h"

namespace download {

QString programFolderRefusal(const QString &folderCode, const QString &destination)
{
    const QString data = programDataFolder();
    if (!liesIn(data, destination) || liesIn(destination, data))
        return {};
    const std::optional<FolderLink> folder = parseFolderLink(folderCode);
    if (!folder)
        return {};
    const QString relative = QDir(resolvedPath(destination)).relativeFilePath(data);
    bool anyFile = false;
    try {
        // The closing slash keeps siblings out: with the folder prefix "a/" and relative "data",
        // "a/data/x" is listed but "a/data2/x" is not.
        storage::listBlobPages(folder->link, folder->container, folder->folderPrefix + relative + QLatin1Char('/'),
                               [&](const QVector<storage::BlobItem> &page) {
                                   for (const storage::BlobItem &item : page)
                                       anyFile = anyFile || !item.isFolderMarker;
                                   return !anyFile;
                               },
                               10);
    } catch (const std::exception &) {
        return {};
    }
    if (!anyFile)
        return {};
    return QStringLiteral("The download code holds files for %1/, and in %2 they would go into the program's own "
                          "data folder %3, which holds the download tool; choose another destination")
        .arg(relative, QDir::toNativeSeparators(destination), QDir::toNativeSeparators(data));
}

} // namespace download
