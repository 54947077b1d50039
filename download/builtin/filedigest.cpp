#include "download/builtin/filedigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace download {

namespace {
constexpr qint64 kBlock = 1024 * 1024;
}

FollowingDigest::FollowingDigest(const QString &path) : m_path(path) {}

FollowingDigest::~FollowingDigest()
{
    stop();
}

void FollowingDigest::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_result.isEmpty() && m_error.isEmpty())
        m_error = QStringLiteral("the digest was stopped");
}

void FollowingDigest::advanceTo(qint64 length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (length <= m_target || m_stop || m_finishing)
            return;
        m_target = length;
    }
    // The thread starts with the first bytes to read ahead of finish(): a file that is complete at
    // once (a small one) is read by finish() itself, with no thread.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { follow(); });
    m_changed.notify_all();
}

std::optional<QString> FollowingDigest::finish(qint64 length, QString *error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_target = length;
    m_finishing = true;
    if (!m_thread.joinable() && !m_stop) {
        lock.unlock();
        follow();
        lock.lock();
    }
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_result.isEmpty() || !m_error.isEmpty(); });
    const QByteArray result = m_result;
    const QString failure = m_error;
    lock.unlock();
    // The thread ends once it has published: when it has, it holds nothing open any more.
    if (m_thread.joinable())
        m_thread.join();
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    return QString::fromLatin1(result.toHex());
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
            if (m_finishing && done >= m_target) {
                // Closed before the result is published: whoever waits for it may rename or delete the
                // file next, which some systems refuse while any handle is open on it.
                file.close();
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
        // Unbuffered: a buffered read would take bytes past `target` ahead of time, where the writer may
        // not have put them yet (pieces come out of order), and serve those stale bytes later.
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            failure = file.errorString();
        } else {
            // Read what has been written so far, a block at a time, then look again.
            while (done < target && failure.isEmpty()) {
                const qint64 got = file.read(block.data(), qMin(kBlock, target - done));
                if (got <= 0)
                    failure = got < 0 ? file.errorString() : QStringLiteral("the file ends at %1 bytes").arg(done);
                else
                    hash.addData(QByteArrayView(block.constData(), got));
                done += qMax<qint64>(got, 0);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
            }
        }
        if (!failure.isEmpty()) {
            file.close();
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
