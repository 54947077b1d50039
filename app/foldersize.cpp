/*
 * Adds up what a sync would still fetch by comparing a folder's blob listing, page by page, with
 * the files already on disk. Either a complete total comes back or nothing at all.
 */
#include "app/foldersize.h"

#include <exception>
#include <QDir>
#include <QFileInfo>

#include "download/folder/folderlink.h"
#include "storage/blobclient.h"

namespace vellora {

std::optional<download::FolderSize> folderToFetch(const QString &folderCode, const QString &destination,
                                                  const std::function<bool()> &stop)
{
    const std::optional<download::FolderLink> folder = download::parseFolderLink(folderCode);
    if (!folder)
        return std::nullopt;
    const QDir into(destination);
    download::FolderSize size;
    try {
        storage::listBlobPages(folder->link, folder->container, folder->folderPrefix,
                               [&](const QVector<storage::BlobItem> &page) {
                                   for (const storage::BlobItem &item : page) {
                                       if (item.isFolderMarker)
                                           continue;
                                       // With the prefix "a/", the blob "a/b/c.txt" is looked for
                                       // as b/c.txt in the destination.
                                       const QFileInfo local(into.filePath(item.name.mid(folder->folderPrefix.size())));
                                       // Equal times count as up to date; a blob without a valid
                                       // time is counted as still to fetch.
                                       if (local.isFile() && item.lastModified.isValid()
                                           && local.lastModified() >= item.lastModified)
                                           continue;
                                       ++size.files;
                                       size.bytes += item.size;
                                   }
                                   return !stop();
                               });
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // Asked again after the listing, so that a total cut short by a stop is never returned as the
    // folder's size.
    if (stop())
        return std::nullopt;
    return size;
}

} // namespace vellora
