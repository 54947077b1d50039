#include "cli/cliemptyfolder.h"

#include <exception>
#include <optional>
#include <QUrl>
#include <QUrlQuery>

#include "download/folder/folderlink.h"
#include "storage/blobclient.h"
#include "storage/links.h"

namespace vellora::cli {

namespace {

constexpr int kPageSize = 100;   // the first file ends the look

// A code for an empty file carries a signature for that one blob (sr=b), which may not list anything.
// A folder's code that fails to list is no such code: the transfer then says why it failed.
bool namesEmptyBlob(const QString &code)
{
    if (QUrlQuery(QUrl(code)).queryItemValue(QStringLiteral("sr")) != QLatin1String("b"))
        return false;
    try {
        const std::optional<storage::BlobLink> blob = storage::parseBlobLink(code);
        return blob && storage::BlobClient(*blob).getProperties().size == 0;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

bool folderCodeListsNothing(const QString &code)
{
    const std::optional<download::FolderLink> folder = download::parseFolderLink(code);
    if (!folder)
        return false;
    bool anyFile = false;
    try {
        storage::listBlobPages(folder->link, folder->container, folder->folderPrefix,
                               [&](const QVector<storage::BlobItem> &page) {
                                   for (const storage::BlobItem &item : page)
                                       anyFile = anyFile || !item.isFolderMarker;
                                   return !anyFile;
                               },
                               kPageSize);
    } catch (const std::exception &) {
        return namesEmptyBlob(code);
    }
    return !anyFile;
}

QString nothingToDownloadText()
{
    return QStringLiteral("Nothing to download: the download code names a folder that holds no file, or an empty "
                          "file (which is taken as a folder)");
}

} // namespace vellora::cli
