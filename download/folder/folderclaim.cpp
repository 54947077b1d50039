/*
 * Keeps a lock file whose name is derived from the destination folder, so that separate processes
 * meet at the same lock. The constructor tries once to take it and records whether it is owned or
 * held elsewhere. release() gives it up early, and the destructor does so otherwise.
 */
#include "download/folder/folderclaim.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include "settings/platform.h"

namespace download {

namespace {

QString lockPath(const QString &destination)
{
    // Different spellings must give one name: "/data/a/../b" and "/data/b" both become "/data/b".
    QString key = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    // Windows' and macOS' usual disks do not tell letter case apart.
    const QString system = vellora::operatingSystemName();
    if (system == QLatin1String("Windows") || system == QLatin1String("Darwin"))
        key = key.normalized(QString::NormalizationForm_C).toCaseFolded();
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QDir(QDir::tempPath()).filePath(QStringLiteral("vellora-folder-") + QString::fromLatin1(digest)
                                           + QStringLiteral(".lock"));
}

} // namespace

FolderClaim::FolderClaim(const QString &destination) : m_lock(std::make_unique<QLockFile>(lockPath(destination)))
{
    // Only an owner that no longer runs makes a lock stale, however long a download takes.
    m_lock->setStaleLockTime(0);
    // A timeout of 0 makes the attempt return at once instead of waiting for the other download.
    m_owned = m_lock->tryLock(0);
    m_taken = !m_owned && m_lock->error() == QLockFile::LockFailedError;
}

FolderClaim::~FolderClaim()
{
    release();
}

void FolderClaim::release()
{
    if (m_owned)
        m_lock->unlock();
    // Clearing the flag makes a second release(), such as the destructor's, do nothing.
    m_owned = false;
}

QString FolderClaim::takenMessage(const QString &destination)
{
    return QStringLiteral("Another download into %1 is still running, in this window or in another one of this "
                          "program. Let it finish, or stop it, then download again.")
        .arg(QDir::toNativeSeparators(destination));
}

} // namespace download
