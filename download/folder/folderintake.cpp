/*
 * Turns listed blobs into files with a destination and a partial path, or into refusal lines. A
 * blob passes the checks on its name, then m_names, then m_partials, and the first objection ends
 * its way. Accepted files wait in m_unnamed until m_partials returns paths for the oldest of them;
 * end() releases the rest.
 */
#include "download/folder/folderintake.h"

#include <QDir>

namespace download {

void FolderIntake::take(const storage::BlobItem &item, QVector<FolderFile> &ready, QStringList &refused)
{
    if (item.isFolderMarker)
        return;
    if (!item.unusable.isEmpty()) {
        refused << QStringLiteral("\nRefused \"%1\": %2; nothing was written for it\n").arg(item.name, item.unusable);
        return;
    }
    QString why;
    const std::optional<QString> safe = safeRelativePath(nameUnderFolder(item.name, m_folderPrefix), &why);
    if (!safe) {
        refused << QStringLiteral("\nRefused \"%1\": the name would not stay inside the destination folder (%2); "
                                  "nothing was written for it\n").arg(item.name, why);
        return;
    }
    // A name listed again (a listing may repeat an entry, above all where one page ends and the next
    // begins) is the same file: it is fetched and counted once.
    bool again = false;
    // A clash found here keeps the name out of m_partials, whose add() reports its own refusal
    // through the same string.
    QString clash = m_names.claim(*safe, &again);
    if (again)
        return;
    const QString destination = QDir(m_saveDirectory).filePath(*safe);
    QStringList named;
    if (clash.isEmpty())
        named = m_partials.add(*safe, destination, &clash);
    if (!clash.isEmpty()) {
        refused << QStringLiteral("\nRefused \"%1\": %2; nothing was written for it\n").arg(item.name, clash);
        return;
    }
    // Queued before handOut and only after add() accepted it: each destination waiting in
    // m_partials needs its entry here, in the same order, or paths would go to the wrong files.
    m_unnamed.push_back({item, *safe, destination, {}});
    handOut(named, ready);
}

QVector<FolderFile> FolderIntake::end()
{
    QVector<FolderFile> ready;
    handOut(m_partials.end(), ready);
    return ready;
}

void FolderIntake::handOut(const QStringList &partialPaths, QVector<FolderFile> &ready)
{
    for (const QString &partialPath : partialPaths) {
        FolderFile file = m_unnamed.front();
        m_unnamed.pop_front();
        file.partialPath = partialPath;
        ready << file;
    }
}

} // namespace download
