#pragma once

#include <deque>
#include <QString>
#include <QStringList>
#include <QVector>

#include "download/folder/folderfiles.h"
#include "download/folder/relativepath.h"
#include "storage/blobclient.h"

namespace download {

// One file of a folder download as the listing gave it, with where it goes.
struct FolderFile {
    storage::BlobItem item;
    QString relative;      // its path under the destination folder
    QString destination;
    QString partialPath;
};

// The listing of a folder download, blob by blob in the service's order, turned into the files to fetch.
// Folder markers are passed over. Names that would leave the destination folder, that coincide with an
// earlier name where the file system does not tell them apart, or that are another file's partial file
// are refused, each with its log line. Every other file is handed out once its partial file's name is
// settled (PartialNamer), in the listing's order.
class FolderIntake {
public:
    FolderIntake(const QString &folderPrefix, const QString &saveDirectory)
        : m_folderPrefix(folderPrefix), m_saveDirectory(saveDirectory)
    {
    }

    // Takes the listing's next blob: adds the files now settled to `ready`, a refusal's line to `refused`.
    void take(const storage::BlobItem &item, QVector<FolderFile> &ready, QStringList &refused);
    // The listing has ended: the files still waiting for their names.
    QVector<FolderFile> end();

private:
    void handOut(const QStringList &partialPaths, QVector<FolderFile> &ready);

    QString m_folderPrefix;
    QString m_saveDirectory;
    FolderNames m_names;
    PartialNamer m_partials;
    std::deque<FolderFile> m_unnamed;   // taken, in order, waiting for their partial files' names
};

} // namespace download
