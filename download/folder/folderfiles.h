#pragma once

#include <deque>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include "download/folder/namehashes.h"

namespace download {

// Rules of the files of a folder download.

// The partial file of each destination: destination + ".tmp", unless that name, or the name of its
// record (PartialRecord), is the destination of another blob of the folder or is already given to
// another destination; then ".tmp" is added again until the name is free. So a blob named like
// another blob's partial file ("x" and "x.tmp") is never taken for one. Names are compared without
// regard to case, as some file systems do. The result depends only on the destinations and their
// order, so a later run of the same folder finds the same partial files.
QHash<QString, QString> partialPaths(const QStringList &destinations);

// The same names, given while the listing is still coming in, so that the first files can start before
// its last page. Destinations are added in the listing's order, which is the service's ascending order
// of names; each is named once no name still to come can change its partial file's name, and never
// before an earlier one. A name can only be changed by one that begins, without regard to case, with
// the destination's own name; such names sort at or below its lower-case form followed by anything, so
// an ASCII name is settled once a greater name that does not begin with its lower-case form has come.
// Other names wait for the end of the listing (a capital can sort after its small letter, as U+0178 after
// U+00FF).
// Two non-ASCII letters fold to ASCII ones (KELVIN SIGN to "k", LONG S to "s"), so a name holding them
// can come after that bound: when it is then the name of a partial file (or record) already given, it
// is refused, as it could overwrite that file where case is not told apart. With this, the names
// given are those of partialPaths over the destinations taken.
// Names that wait are held in memory, so no more than `mostWaiting` wait: past that, the oldest is named
// as if no name still to come began with its own, and a later name that turns out to be that partial
// file's (or its record's), case aside, is refused as above. Only a long run of names that cannot be
// settled early reaches the bound: all of a folder whose names begin with a capital ("Data/...") wait
// for the listing to pass their lower-case forms ("data/..."), which may still come.
class PartialNamer {
public:
    static constexpr size_t kMostWaiting = 5000;
    explicit PartialNamer(size_t mostWaiting = kMostWaiting) : m_mostWaiting(mostWaiting) {}

    // Takes the listing's next destination, `relative` being its name under the folder. Returns the
    // partial files now settled, for the oldest destinations not named yet, in the listing's order;
    // or, when the destination cannot be taken, nothing, and why in *refusal.
    QStringList add(const QString &relative, const QString &destination, QString *refusal);
    // The listing has ended: the partial files of every destination still waiting, in order.
    QStringList end();

private:
    bool settled(const QString &relative) const;
    QStringList nameWaiting(bool all);

    struct Waiting {
        QString relative;
        QString destination;
        bool again = false;   // the same destination as the one before it
    };
    size_t m_mostWaiting;
    std::deque<Waiting> m_waiting;
    // Folded names as hashes: every destination so far and the names given; the names given alone.
    NameHashes m_taken;
    NameHashes m_given;
    QString m_lastAdded;      // the destination added last
    QString m_lastPartial;    // the partial file named last
    QString m_highest;        // the greatest name so far
};

// A file left by an earlier run is complete when it has the blob's length and, as its modification
// time, the blob's Last-Modified (which it is given when it completes), and no partial file lies
// beside it. A blob without a known Last-Modified is never taken as complete.
bool isAlreadyComplete(const QString &destination, const QString &partialPath, qint64 blobSize,
                       const QDateTime &lastModified);

} // namespace download
