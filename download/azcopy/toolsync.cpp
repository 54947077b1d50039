/*
 * Tells a registered watcher about a finished download, then flushes it to disk by the means the
 * platform offers. Single files and folders take separate paths; a destination that is not there
 * in the expected form counts as nothing to flush, not as an error.
 */
#include "download/azcopy/toolsync.h"

#include <mutex>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace download {

namespace {

std::mutex g_watcherMutex;
std::function<void(const QString &)> g_watcher;

#ifndef Q_OS_WIN
// fsync() of a file or folder; EINVAL: a file system that cannot sync it (its data is as durable as it gets).
QString syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    int code = 0;
    // errno is copied at once, since close() may overwrite it; a failed open skips fsync().
    if (fd < 0 || ::fsync(fd) != 0)
        code = errno;
    if (fd >= 0)
        ::close(fd);
    if (code == 0 || code == EINVAL || code == ENOTSUP)
        return {};
    return QStringLiteral("could not flush %1 to disk: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
}
#endif

} // namespace

void setToolSyncWatcher(std::function<void(const QString &saveDirectory)> watcher)
{
    std::lock_guard<std::mutex> lock(g_watcherMutex);
    g_watcher = std::move(watcher);
}

QString syncToolOutput(const QString &saveDirectory, bool isDirectory, qint64 startedMsSinceEpoch)
{
    {
        // The watcher runs with the mutex held, so it must not call setToolSyncWatcher() or this
        // function: std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(g_watcherMutex);
        if (g_watcher)
            g_watcher(saveDirectory);
    }
#ifdef Q_OS_WIN
    Q_UNUSED(saveDirectory);
    Q_UNUSED(isDirectory);
    Q_UNUSED(startedMsSinceEpoch);
    return {};
#else
    if (!isDirectory) {
        if (!QFileInfo(saveDirectory).isFile())
            return {};
        // The contents go first, then the folder that holds the file's name; a failure on the file
        // leaves the folder unsynced.
        QString error = syncPath(saveDirectory, false);
        if (error.isEmpty())
            error = syncPath(QFileInfo(saveDirectory).absolutePath(), true);
        return error;
    }
    if (!QFileInfo(saveDirectory).isDir())
        return {};
#if defined(Q_OS_LINUX)
    Q_UNUSED(startedMsSinceEpoch);
    const int fd = ::open(QFile::encodeName(saveDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const int code = errno;
    if (fd >= 0)
        ::close(fd);
    return synced ? QString()
                  : QStringLiteral("could not flush %1 to disk: %2").arg(saveDirectory, QString::fromLocal8Bit(std::strerror(code)));
#else
    QString error;
    QDirIterator it(saveDirectory, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && error.isEmpty()) {
        const QFileInfo info(it.next());
        // Links are skipped because opening one would reach its target. With a start of 1000, an
        // entry modified at 999 is skipped and one at 1000 is synced.
        if (info.isSymLink() || info.lastModified().toMSecsSinceEpoch() < startedMsSinceEpoch)
            continue;
        error = syncPath(info.filePath(), info.isDir());
    }
    // The iterator does not yield the top folder itself, so it is synced last, whatever its time.
    return error.isEmpty() ? syncPath(saveDirectory, true) : error;
#endif
#endif
}

} // namespace download
