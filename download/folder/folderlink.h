#pragma once

#include <optional>
#include <QString>
#include <QUrl>

#include "storage/links.h"

namespace download {

// A link to a container or to a folder in it, taken apart for a folder download: where the account is,
// which container, and the folder's name prefix. Production hosts carry the account in the host name
// (https://account.blob.core.windows.net/container/folder); hosts given as an IP address or
// "localhost" (emulators) carry it as the first path segment (http://127.0.0.1:10000/account/container).
struct FolderLink {
    QUrl link;              // the link as given, with its SAS query
    QString accountPath;    // "" or "/account" for path-style hosts
    QString container;
    QString folderPrefix;   // "" for the whole container, else the folder's path ending in "/"

    // The link of one blob of the folder (its full name in the container), with the folder link's SAS.
    storage::BlobLink blobLink(const QString &blobName) const;
};

std::optional<FolderLink> parseFolderLink(const QString &text);

} // namespace download
