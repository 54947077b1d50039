#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

namespace download {

// The record of a partial file: which version of the blob its bytes belong to (ETag and length), kept
// in a small file beside it (partial path + ".etag") so that it survives a stop, a crash and a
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

    // The recorded version; nothing when no version was recorded (a partial file of an earlier program,
    // or a record that cannot be read). Needs the lock.
    std::optional<Version> read() const;
    // Records the version, durably, before the partial file gets its first byte. Needs the lock.
    bool write(const Version &version, QString *why);

    // Before a run fetches (with the lock held): a partial file recorded for another version than
    // `current` is deleted (*abortedFileSize becomes 0 and *logLine says so); then `current` is what
    // the record holds. A partial file without a record is kept and continued as it is. Returns the
    // text of a failure, or nothing.
    QString prepare(const Version &current, qint64 *abortedFileSize, QString *logLine);

    static QString pathFor(const QString &partialPath);

    struct Handle;   // the system's handle of the locked record

private:
    bool lockSystem(QString *why);

    QString m_partialPath;
    QString m_path;
    Handle *m_handle = nullptr;
};

} // namespace download
