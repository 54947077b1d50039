/*
 * Writes a download's bytes at given offsets and pushes them, and the folder entries that name
 * them, to disk. writeAt and syncToDisk work on an open file, such as one from openPartialFile;
 * syncToDisk empties Qt's buffer and leaves the rest to syncHandleToDisk, which BackgroundSync
 * also calls from its own thread. Failures return false with a text in error, which must not be
 * null; osError and created may be null.
 */
#include "download/partial/filewrite.h"

#include <mutex>
#include <QFileInfo>

#include <cerrno>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace download {

bool writeAt(QFileDevice &file, qint64 offset, const char *data, qint64 size, QString *error, int *osError)
{
    qint64 done = 0;
    // Cleared so that a code left by an earlier call is not handed out as the cause of this
    // failure.
    errno = 0;
    if (file.seek(offset)) {
        while (done < size) {
            // One write may take fewer bytes than asked, so the loop goes on from where it
            // stopped; a zero or negative result ends it.
            const qint64 n = file.write(data + done, size - done);
            if (n <= 0)
                break;
            done += n;
        }
    }
    if (done == size)
        return true;
    if (osError)
        *osError = errno;
    QString reason = file.errorString();
    if (file.error() == QFileDevice::NoError)
        reason = QStringLiteral("only %1 of %2 bytes could be written at offset %3").arg(done).arg(size).arg(offset);
    *error = QStringLiteral("could not write to %1: %2").arg(file.fileName(), reason);
    return false;
}

namespace {
std::mutex g_watcherMutex;
std::function<void(const QString &)> g_watcher;
} // namespace

void setFolderSyncWatcher(std::function<void(const QString &folder)> watcher)
{
    std::lock_guard<std::mutex> lock(g_watcherMutex);
    g_watcher = std::move(watcher);
}

bool syncFolderOf(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    {
        // The watcher runs with the mutex held, so it must not call syncFolderOf or
        // setFolderSyncWatcher: either would lock the same mutex again on this thread.
        std::lock_guard<std::mutex> lock(g_watcherMutex);
        if (g_watcher)
            g_watcher(folder);
    }
#ifdef Q_OS_WIN
    Q_UNUSED(error);
    return true;
#else
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::fsync(fd) == 0) {
        ::close(fd);
        return true;
    }
    // Saved at once, since close may change errno.
    const int code = errno;
    if (fd >= 0)
        ::close(fd);
    // Some file systems cannot sync a folder at all (EINVAL): their entries are as durable as they get.
    if (code == EINVAL || code == ENOTSUP)
        return true;
    *error = QStringLiteral("could not flush the folder %1 to disk: %2").arg(folder, QString::fromLocal8Bit(std::strerror(code)));
    return false;
#endif
}

bool openPartialFile(QFile &file, QString *error, bool *created)
{
    // Asked before the open, which creates a missing file. exists() follows links, so the second
    // test keeps a link with a missing target from counting as created.
    if (created)
        *created = !QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink();
#ifdef Q_OS_WIN
    if (file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return true;
    *error = QStringLiteral("could not open %1: %2").arg(file.fileName(), file.errorString());
    return false;
#else
    // O_NOFOLLOW makes the open fail with ELOOP when the last path component is a symbolic link,
    // instead of opening its target.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        const QString reason = code == ELOOP ? QStringLiteral("it is a symbolic link, and a download never writes through one")
                                             : QString::fromLocal8Bit(std::strerror(code));
        *error = QStringLiteral("could not open %1: %2").arg(file.fileName(), reason);
        return false;
    }
    // Once this open succeeds, the file object owns the descriptor and closes it; if it fails, the
    // descriptor has to be closed here.
    if (file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    *error = QStringLiteral("could not open %1: %2").arg(file.fileName(), file.errorString());
    return false;
#endif
}

bool syncToDisk(QFileDevice &file, QString *error, int *osError)
{
    errno = 0;
    if (!file.flush()) {
        if (osError)
            *osError = errno;
        *error = QStringLiteral("could not flush %1 to disk: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return syncHandleToDisk(file.handle(), file.fileName(), error, osError);
}

bool syncHandleToDisk(int handle, const QString &fileName, QString *error, int *osError)
{
    QString reason;
    errno = 0;
#ifdef Q_OS_WIN
    const intptr_t native = handle >= 0 ? _get_osfhandle(handle) : -1;
    if (native != -1 && !FlushFileBuffers(reinterpret_cast<HANDLE>(native)))
        reason = QStringLiteral("error %1").arg(GetLastError());
#else
#if defined(Q_OS_DARWIN)
    if (handle >= 0 && ::fsync(handle) != 0)
#else
    if (handle >= 0 && ::fdatasync(handle) != 0)
#endif
        reason = QString::fromLocal8Bit(std::strerror(errno));
#endif
    if (reason.isEmpty())
        return true;
    if (osError)
        *osError = errno;
    *error = QStringLiteral("could not flush %1 to disk: %2").arg(fileName, reason);
    return false;
}

} // namespace download
