/*
 * Chooses, for each destination, a partial file name that neither itself nor through its record's
 * name coincides with a destination or a name already given, comparing case-folded forms. The same
 * search serves two callers: partialPaths, which has the whole list at hand, and PartialNamer,
 * which queues destinations while they arrive and names them from the front. The completeness
 * check at the end takes the partial path too, since a partial file left on disk means the
 * destination is not finished.
 */
#include "download/folder/folderfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "download/partial/partialrecord.h"

namespace download {

namespace {

// The first of destination + ".tmp", + ".tmp.tmp", ... that is not taken, with its record's name.
template <typename Taken>
QString freePartialPath(const QString &destination, const Taken &taken)
{
    // With "x" and "x.tmp" both taken, "x" gets "x.tmp.tmp", provided that name and its record's
    // are free.
    QString candidate = destination + QStringLiteral(".tmp");
    while (taken(candidate.toCaseFolded()) || taken(PartialRecord::pathFor(candidate).toCaseFolded()))
        candidate += QStringLiteral(".tmp");
    return candidate;
}

quint64 foldedKey(const QString &name)
{
    return NameHashes::of(name.toCaseFolded());
}

QStringList foldedNamesOf(const QString &partialPath)
{
    return {partialPath.toCaseFolded(), PartialRecord::pathFor(partialPath).toCaseFolded()};
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QHash<QString, QString> partialPaths(const QStringList &destinations)
{
    QSet<QString> taken;
    // Every destination goes in before the first name is chosen, so a destination later in the
    // list blocks a partial name as well.
    for (const QString &destination : destinations)
        taken.insert(destination.toCaseFolded());
    QHash<QString, QString> partials;
    for (const QString &destination : destinations) {
        if (partials.contains(destination))
            continue;
        const QString partial = freePartialPath(destination, [&](const QString &folded) { return taken.contains(folded); });
        for (const QString &folded : foldedNamesOf(partial))
            taken.insert(folded);
        partials.insert(destination, partial);
    }
    return partials;
}

QStringList PartialNamer::add(const QString &relative, const QString &destination, QString *refusal)
{
    // Looked up in m_given, not m_taken: a destination added twice is already in m_taken and must
    // still pass.
    if (m_given.contains(foldedKey(destination))) {
        *refusal = QStringLiteral("its name is, without regard to letter case, that of a partial file of this folder");
        return {};
    }
    const bool again = destination == m_lastAdded;
    m_taken.insert(foldedKey(destination));
    m_waiting.push_back({relative, destination, again});
    m_lastAdded = destination;
    if (relative > m_highest)
        m_highest = relative;
    return nameWaiting(false);
}

QStringList PartialNamer::end()
{
    return nameWaiting(true);
}

bool PartialNamer::settled(const QString &relative) const
{
    if (!isAscii(relative))
        return false;
    const QString lower = relative.toLower();
    // For "Data" the bound is "data": "database" leaves it waiting because it begins with "data",
    // while "date" settles it.
    return m_highest > lower && !m_highest.startsWith(lower);
}

QStringList PartialNamer::nameWaiting(bool all)
{
    QStringList named;
    // Only the front is tested, so a name that is settled early still waits behind an unsettled
    // one and the results keep the order of add().
    while (!m_waiting.empty() && (all || m_waiting.size() > m_mostWaiting || settled(m_waiting.front().relative))) {
        const Waiting next = m_waiting.front();
        m_waiting.pop_front();
        // A repeat directly follows its first entry in the queue, so m_lastPartial still holds the
        // path to give again.
        if (!next.again) {
            m_lastPartial = freePartialPath(next.destination, [this](const QString &folded) {
                return m_taken.contains(NameHashes::of(folded));
            });
            for (const QString &folded : foldedNamesOf(m_lastPartial)) {
                m_taken.insert(NameHashes::of(folded));
                m_given.insert(NameHashes::of(folded));
            }
        }
        named << m_lastPartial;
    }
    return named;
}

bool isAlreadyComplete(const QString &destination, const QString &partialPath, qint64 blobSize,
                       const QDateTime &lastModified)
{
    const QFileInfo file(destination);
    // Times are compared in whole seconds, so a fraction kept by the file system does not make a
    // finished file look different.
    return lastModified.isValid() && file.isFile() && file.size() == blobSize
        && file.lastModified().toUTC().toSecsSinceEpoch() == lastModified.toSecsSinceEpoch()
        && !QFileInfo::exists(partialPath);
}



} // namespace download
