/*
 * Computes a file's MD5 on a thread of its own, which can read along while the file is still being
 * written. The constructor starts the thread, advanceTo() tells it how far it may read, and
 * finish() sets the final length and waits for the digest or an error. One mutex guards the
 * target, the flags and the results, and one condition variable wakes both sides. md5HexOfFile()
 * uses the same path for a file that is already whole.
 */
#include "download/filedigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace download {

namespace {
constexpr qint64 kBlock = 1024 * 1024;
}

FollowingDigest::FollowingDigest(const QString &path) : m_path(path)
{
    m_thread = std::thread([this] { follow(); });
}

// The thread may be asleep or in the middle of a file. The flag is set under the mutex so that the
// wake-up cannot be missed, and the join keeps the members alive until the thread has left them.
FollowingDigest::~FollowingDigest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FollowingDigest::advanceTo(qint64 length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The target only grows here, so reports that arrive out of order do no harm: 8 MiB
        // followed by 4 MiB stays 8 MiB.
        m_target = qMax(m_target, length);
    }
    m_changed.notify_all();
}

std::optional<QString> FollowingDigest::finish(qint64 length, QString *error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_target = length;
    m_finishing = true;
    m_changed.notify_all();
    // An error met before this call is already stored, so the wait then ends at once.
    m_changed.wait(lock, [this] { return !m_result.isEmpty() || !m_error.isEmpty(); });
    if (!m_error.isEmpty()) {
        if (error)
            *error = m_error;
        return std::nullopt;
    }
    return QString::fromLatin1(m_result.toHex());
}

void FollowingDigest::follow()
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QFile file(m_path);
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        qint64 target = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done = done;
            // With a final length of 0 this holds on the first pass, and the result is the digest
            // of no bytes without the file being opened.
            if (m_finishing && done >= m_target) {
                m_result = hash.result();
                m_changed.notify_all();
                return;
            }
            m_changed.wait(lock, [&] { return m_stop || m_target > done || m_finishing; });
            if (m_stop)
                return;
            target = m_target;
        }
        if (done >= target)
            continue;
        QString failure;
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
            failure = file.errorString();
        } else {
            // Read what has been written so far, a block at a time, then look again.
            while (done < target && failure.isEmpty()) {
                // The read stops at the target, since bytes beyond it have not been reported as
                // written. With a 1 MiB block and a target of 2.5 MiB, the reads ask for 1, 1 and
                // 0.5 MiB.
                const qint64 got = file.read(block.data(), qMin(kBlock, target - done));
                if (got <= 0)
                    failure = got < 0 ? file.errorString() : QStringLiteral("the file ends at %1 bytes").arg(done);
                else
                    hash.addData(QByteArrayView(block.constData(), got));
                done += qMax<qint64>(got, 0);
                // Looking at the stop flag after each block lets the destructor end a long read
                // early.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
            }
        }
        if (!failure.isEmpty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_error = failure;
            m_changed.notify_all();
            return;
        }
    }
}

std::optional<QString> md5HexOfFile(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("no such file");
        return std::nullopt;
    }
    FollowingDigest digest(path);
    return digest.finish(info.size(), error);
}

} // namespace download
