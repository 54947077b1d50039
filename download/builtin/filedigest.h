#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <QString>

namespace download {

// The MD5 digest of a file that is being written, computed on its own thread while the writer goes
// on: it reads the file in blocks up to the length the writer has reported complete (never past it,
// where the writer may still put bytes; never the whole file in memory), so that when the last range
// is in, little is left to read. The thread starts with the first advanceTo(); a file never advanced
// before finish() (one fetched in one answer) is read by finish() on the caller's thread.
class FollowingDigest {
public:
    explicit FollowingDigest(const QString &path);
    ~FollowingDigest();   // stop()
    FollowingDigest(const FollowingDigest &) = delete;
    FollowingDigest &operator=(const FollowingDigest &) = delete;

    // The file holds at least `length` bytes now (all written and flushed).
    void advanceTo(qint64 length);
    // Waits until the digest covers the first `length` bytes and returns it as 32 lower-case hexadecimal
    // digits; an empty optional (reason in *error) when the file could not be read that far. Either way
    // the digest holds no handle on the file any more when it returns.
    std::optional<QString> finish(qint64 length, QString *error = nullptr);
    // Stops reading and waits for the thread, which then holds no handle on the file. The digest is
    // no use afterwards.
    void stop();

private:
    void follow();

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_target = 0;     // how far the file may be read
    qint64 m_done = 0;       // how far it has been read
    bool m_stop = false;
    QString m_error;         // set when reading failed; the thread has ended then
    QByteArray m_result;     // the digest, once finish() has asked for it and the thread got there
    bool m_finishing = false;
    std::thread m_thread;
};

// The MD5 digest of a whole file, as 32 lower-case hexadecimal digits.
std::optional<QString> md5HexOfFile(const QString &path, QString *error = nullptr);

} // namespace download
