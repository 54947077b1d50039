/*
 * Claims a destination through a lock file whose name is a hash of the path, so processes that
 * share a temporary folder arrive at the same file. The constructor takes the lock and writes the
 * destination into a note beside it; release(), which the destructor also runs, undoes both.
 * othersRunning() goes the other way: it lists the notes, derives each lock's name from its note
 * and reports the destinations whose lock is still held. The note is needed because a hash cannot
 * be turned back into a path.
 */
#include "download/azcopy/toolclaim.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include "settings/platform.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace download {

namespace {

const QString kPrefix = QStringLiteral("vellora-transfer-");
const QString kLockSuffix = QStringLiteral(".lock");
const QString kWhereSuffix = QStringLiteral(".where");

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString lockPath(const QString &destination)
{
    QString key = cleanAbsolute(destination);
    // Windows' and macOS' usual disks do not tell letter case apart: "D:/Data" and "d:/data" are one folder.
    const QString system = vellora::operatingSystemName();
    if (system == QLatin1String("Windows") || system == QLatin1String("Darwin"))
        key = key.normalized(QString::NormalizationForm_C).toCaseFolded();
    // 32 hex digits, 128 bits of the hash, keep the file name short however long the path is.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QDir(QDir::tempPath()).filePath(kPrefix + QString::fromLatin1(digest) + kLockSuffix);
}

QString wherePath(const QString &lock)
{
    return lock.left(lock.size() - kLockSuffix.size()) + kWhereSuffix;
}

bool processRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // A refused access still proves that the process exists; other errors count as not running.
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
#else
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

// Whether the lock is held by a process that still runs. A lock of another machine (a temporary folder
// shared over the network) counts as held: nothing here can tell.
bool lockHeld(const QString &path)
{
    QLockFile lock(path);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application))
        return false;
    return host != QSysInfo::machineHostName() || processRunning(pid);
}

} // namespace

ToolClaim::ToolClaim(const QString &destination)
    : m_lock(std::make_unique<QLockFile>(lockPath(destination))), m_lockPath(lockPath(destination))
{
    // Only an owner that no longer runs makes a lock stale, however long a transfer takes.
    m_lock->setStaleLockTime(0);
    m_owned = m_lock->tryLock(0);
    // Other errors, such as a folder without write permission, leave both flags false, so the
    // transfer goes on without a claim.
    m_taken = !m_owned && m_lock->error() == QLockFile::LockFailedError;
    if (m_owned) {
        QFile where(wherePath(m_lockPath));
        if (where.open(QIODevice::WriteOnly | QIODevice::Truncate))
            where.write(cleanAbsolute(destination).toUtf8());
    }
}

ToolClaim::~ToolClaim()
{
    release();
}

void ToolClaim::release()
{
    if (m_owned) {
        // The note goes while the lock is still held; after unlocking, a new owner could already
        // have written its own note under this name.
        QFile::remove(wherePath(m_lockPath));
        m_lock->unlock();
    }
    m_owned = false;
}

QStringList ToolClaim::othersRunning() const
{
    QStringList running;
    const QDir temp(QDir::tempPath());
    const QStringList notes = temp.entryList({kPrefix + QLatin1Char('*') + kWhereSuffix}, QDir::Files | QDir::Hidden);
    for (const QString &note : notes) {
        const QString where = temp.filePath(note);
        const QString lock = where.left(where.size() - kWhereSuffix.size()) + kLockSuffix;
        // A crashed owner leaves its note behind, so a note counts only while its lock is held.
        if (lock == m_lockPath || !lockHeld(lock))
            continue;
        QFile file(where);
        if (file.open(QIODevice::ReadOnly)) {
            const QString destination = QString::fromUtf8(file.readAll());
            if (!destination.isEmpty())
                running << destination;
        }
    }
    return running;
}

QString ToolClaim::takenMessage(const QString &destination)
{
    return QStringLiteral("Another download into %1 is still running, in this window or in another one of this "
                          "program. Let it finish, or stop it, then download again.")
        .arg(QDir::toNativeSeparators(destination));
}

} // namespace download
