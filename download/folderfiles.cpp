/*
 * Chooses partial file names for a folder download and uses the modification time as the mark of a
 * finished file. stampModified sets that mark, isAlreadyComplete reads it in a later run, and
 * keepUnconfirmed shifts it by one second so that it no longer fits. Times are compared in whole
 * seconds.
 */
#include "download/folderfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "download/partialrecord.h"

namespace download {

QHash<QString, QString> partialPaths(const QStringList &destinations)
{
    QSet<QString> taken;
    // All destinations are taken before the first candidate is tried, so an early one cannot get a
    // name that a later blob needs.
    for (const QString &destination : destinations)
        taken.insert(destination.toCaseFolded());
    QHash<QString, QString> partials;
    for (const QString &destination : destinations) {
        if (partials.contains(destination))
            continue;
        QString candidate = destination + QStringLiteral(".tmp");
        // With "x" and "x.tmp" as destinations and no record name in the way, "x" gets "x.tmp.tmp"
        // and then "x.tmp" gets "x.tmp.tmp.tmp".
        while (taken.contains(candidate.toCaseFolded()) || taken.contains(PartialRecord::pathFor(candidate).toCaseFolded()))
            candidate += QStringLiteral(".tmp");
        taken.insert(candidate.toCaseFolded());
        taken.insert(PartialRecord::pathFor(candidate).toCaseFolded());
        partials.insert(destination, candidate);
    }
    return partials;
}

bool isAlreadyComplete(const QString &destination, const QString &partialPath, qint64 blobSize,
                       const QDateTime &lastModified)
{
    const QFileInfo file(destination);
    return lastModified.isValid() && file.isFile() && file.size() == blobSize
        && file.lastModified().toUTC().toSecsSinceEpoch() == lastModified.toSecsSinceEpoch()
        && !QFileInfo::exists(partialPath);
}

QString stampModified(const QString &destination, const QDateTime &lastModified)
{
    if (!lastModified.isValid())
        return {};
    QFile file(destination);
    // Append opens the file for writing without truncating it.
    if (!file.open(QIODevice::Append) || !file.setFileTime(lastModified, QFileDevice::FileModificationTime))
        return QStringLiteral("could not set the modification time of %1: %2").arg(destination, file.errorString());
    return {};
}

void keepUnconfirmed(const QString &destination, const QDateTime &lastModified)
{
    if (!lastModified.isValid() || QFileInfo(destination).lastModified().toUTC().toSecsSinceEpoch() != lastModified.toSecsSinceEpoch())
        return;
    stampModified(destination, lastModified.addSecs(1));
}

} // namespace download
