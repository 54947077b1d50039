#pragma once

#include <optional>
#include <vector>
#include <QByteArray>
#include <QString>

namespace download {

// A run of complete bytes [start, end) of a partial file past its prefix, made of `ranges` ranges each
// checked against the MD5 the service sent with it, and on disk.
struct CheckedPiece {
    qint64 start = 0;
    qint64 end = 0;
    int ranges = 1;
    bool operator==(const CheckedPiece &o) const { return start == o.start && end == o.end && ranges == o.ranges; }
};
using CheckedPieces = std::vector<CheckedPiece>;

// The record of a partial file: which version of the blob its bytes belong to (ETag and length), its
// durable prefix (how many bytes from its first one are complete, each range of them checked against
// the MD5 the service sent with it, and on disk), and the pieces past the prefix that are complete,
// checked and on disk too (between them the file may hold holes or bytes of pieces left half way),
// kept in a small file beside it (partial path + ".etag") so that it survives a stop, a crash and a
// restart. The record file is also the partial file's lock: a transfer holds it open and locked by the
// operating system for as long as it works on the partial file, so a second transfer (in this program
// or in another instance of it) is refused instead of appending to the same file.
class PartialRecord {
public:
    struct Version {
        QByteArray etag;
        qint64 length = -1;
        bool operator==(const Version &o) const { return etag == o.etag && length == o.length; }
        bool operator!=(const Version &o) const { return !(*this == o); }
    };

    explicit PartialRecord(const QString &partialPath);
    // Lets go of the lock. The record is removed when its partial file is gone by then (finished,
    // discarded or never made), and kept otherwise.
    ~PartialRecord();
    PartialRecord(const PartialRecord &) = delete;
    PartialRecord &operator=(const PartialRecord &) = delete;

    // Takes the lock without waiting. False when another transfer holds it, or the record file cannot
    // be made (`why` says which).
    bool lock(QString *why);
    // After a lock() that failed: another transfer holds the lock (rather than the file failing).
    bool heldElsewhere() const { return m_heldElsewhere; }

    // The recorded version; nothing when no version was recorded (a partial file of an earlier program,
    // or a record that cannot be read). Needs the lock.
    std::optional<Version> read() const;
    // Records the version, durably, without a prefix: the record of a partial file that is only ever
    // appended to, continued from its length. Needs the lock.
    bool write(const Version &version, QString *why);

    // At the start of a run (with the lock held): where the partial file is continued from. A partial
    // file with a recorded prefix whose ranges were checked keeps it and the recorded pieces past it
    // that it holds whole (keptPieces()); it is cut back to the end of the last of them (what lies
    // past that may have gaps). One without such a record (none, one that cannot be read, one of a program that did
    // not check its ranges, or one whose text was lost before it reached the disk) may have holes or
    // unchecked bytes anywhere: it starts again from 0, and *restarted is set. -1 when there is no
    // partial file; the text of a failure in *why (the file could not be cut).
    qint64 resumeOffset(QString *why, bool *restarted = nullptr);

    // The recorded durable prefix; nothing when none was recorded. Needs the lock.
    std::optional<qint64> prefix() const;
    // The checked ranges that make up the prefix resumeOffset() continued from (0 when it started again).
    int prefixRanges() const { return m_ranges; }
    // The complete pieces past that prefix that resumeOffset() kept, in order (none when it started
    // again, or the record was one of a program that kept only its prefix).
    const CheckedPieces &keptPieces() const { return m_kept; }
    // Records that the partial file's first `prefix` bytes are complete, made of `ranges` ranges each
    // checked against its MD5, and so are the pieces `beyond` past them (in order), once all of these
    // are flushed to disk (the version recorded by prepare() stays). Needs the lock.
    bool writePrefix(qint64 prefix, int ranges, QString *why, const CheckedPieces &beyond = {});

    // Before a run fetches (with the lock held): a partial file recorded for another version than
    // `current` is deleted (*abortedFileSize becomes 0 and *logLine says so); then `current` is what
    // the record holds, with *abortedFileSize as its durable prefix and the pieces kept past it. Returns
    // the text of a failure, or nothing.
    // With `durable` false the record is not flushed to disk: for a file that is fetched in one answer
    // and flushed once before it takes its name, a lost record costs no more than fetching it again
    // (resumeOffset() starts again from an empty record that was there before the lock).
    QString prepare(const Version &current, qint64 *abortedFileSize, QString *logLine, bool durable = true);

    static QString pathFor(const QString &partialPath);

    struct Handle;   // the system's handle of the locked record

private:
    bool lockSystem(QString *why);
    bool store(const Version &version, std::optional<qint64> prefix, int ranges, const CheckedPieces &beyond, QString *why,
               bool durable = true);

    QString m_partialPath;
    QString m_path;
    Handle *m_handle = nullptr;
    bool m_foundEmpty = false;   // the record file was there, empty, when the lock was taken
    bool m_heldElsewhere = false;
    std::optional<Version> m_stored;   // what this transfer recorded last
    int m_ranges = 0;                  // the checked ranges of the prefix continued from
    CheckedPieces m_kept;              // the complete pieces past it
};

} // namespace download
