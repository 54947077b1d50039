/*
 * Adds up what a file or a folder download would take, and compares such a need with the free disk
 * space. planFile() and planFolder() build a PlannedFile for each file and pass it to count(),
 * which keeps the totals, and then to the caller's callback. The folder's listing runs through a
 * FolderIntake, which turns listed items into files with their local paths. spaceShortfall()
 * stands apart: it takes a number of bytes and asks freeBytesAt().
 */
#include "download/folder/fetchplan.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include "download/folder/folderfiles.h"
#include "download/folder/folderintake.h"
#include "download/ratewindow.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace download {

namespace {

constexpr int kPageSize = 5000;

// The disk space a file takes now (its allocated blocks where the system tells, else its length).
qint64 storedBytes(const QString &path)
{
#ifdef Q_OS_UNIX
    // lstat does not follow a symbolic link, so a link counts as 0, as does a missing file.
    // Allocated blocks matter for a file with holes: one that is 1 GiB long with 100 MiB written
    // takes only about 100 MiB.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return qint64(st.st_blocks) * 512;
#else
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() ? info.size() : 0;
#endif
}

void count(FetchPlan &plan, const PlannedFile &file)
{
    ++plan.files;
    plan.bytesTotal += file.size;
    if (file.complete)
        return;
    ++plan.filesToFetch;
    plan.bytesToFetch += file.size;
    // Only the space to store is reduced by a partial file: 10 MiB with 4 MiB on disk adds 10 to
    // the fetch total and 6 here. Blocks are allocated whole, so a 100-byte file may already take
    // 4096 bytes; the lower bound keeps that from becoming negative.
    plan.bytesToStore += qMax<qint64>(0, file.size - file.partialBytes);
}

} // namespace

FetchPlan planFile(const storage::BlobProperties &blob, const QString &destination, bool complete,
                   const std::function<void(const PlannedFile &)> &each)
{
    PlannedFile file;
    file.size = qMax<qint64>(0, blob.size);
    file.complete = complete;
    if (!file.complete)
        file.partialBytes = storedBytes(destination + QStringLiteral(".tmp"));
    FetchPlan plan;
    count(plan, file);
    if (each)
        each(file);
    return plan;
}

FetchPlan planFolder(const FolderLink &folder, const QString &saveDirectory, const PathFilter &filter,
                     const std::function<void(const PlannedFile &)> &each)
{
    FetchPlan plan;
    FolderIntake intake(folder.folderPrefix, saveDirectory);
    const auto take = [&](const QVector<FolderFile> &ready) {
        for (const FolderFile &f : ready) {
            if (!filter.takes(f.relative))
                continue;
            PlannedFile file;
            file.relative = f.relative;
            file.size = qMax<qint64>(0, f.item.size);
            // This check gets the size as listed, while the totals use the one held at 0 or above.
            file.complete = isAlreadyComplete(f.destination, f.partialPath, f.item.size, f.item.lastModified);
            if (!file.complete)
                file.partialBytes = storedBytes(f.partialPath);
            count(plan, file);
            if (each)
                each(file);
        }
    };
    storage::listBlobPages(folder.link, folder.container, folder.folderPrefix,
                           [&](const QVector<storage::BlobItem> &page) {
                               // Refused items are collected only because the intake asks for a
                               // list; they do not enter the plan.
                               QVector<FolderFile> ready;
                               QStringList refused;
                               for (const storage::BlobItem &item : page)
                                   intake.take(item, ready, refused);
                               take(ready);
                               return true;
                           },
                           kPageSize);
    // The intake may still hold files back when the last page is in, so they are taken here, after
    // the listing and before the plan is returned.
    take(intake.end());
    return plan;
}

std::optional<qint64> freeBytesAt(const QString &path)
{
    QFileInfo at(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // The destination often does not exist yet, so the search climbs to the nearest existing
    // parent: /data/new/sub is measured at /data when new is missing. A root is its own parent,
    // which ends the loop.
    while (!at.exists()) {
        const QString parent = at.absolutePath();
        if (parent == at.absoluteFilePath())
            return std::nullopt;
        at = QFileInfo(parent);
    }
    const QStorageInfo disk(at.isDir() ? at.absoluteFilePath() : at.absolutePath());
    if (!disk.isValid() || !disk.isReady())
        return std::nullopt;
    return disk.bytesAvailable();
}

std::optional<QString> spaceShortfall(qint64 needed, const QString &path)
{
    const std::optional<qint64> free = freeBytesAt(path);
    // An exact fit is no shortfall, and unknown free space raises no objection.
    if (!free || needed <= *free)
        return std::nullopt;
    return QStringLiteral("The download needs %1, but only %2 are free on %3")
        .arg(formatBytes(needed), formatBytes(*free), QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

} // namespace download
