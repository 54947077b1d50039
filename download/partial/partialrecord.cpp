#include "download/partial/partialrecord.h"
#include "download/partial/partialrecordtext.h"

#include <mutex>
#include <set>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace download {

using namespace recordtext;

namespace {

const QString kHeldElsewhere = QStringLiteral("it is being downloaded by another transfer, in this program or in another "
                                              "instance of it");

// The records this process holds: also where the system offers no lock, two transfers of this program
// never share a partial file.
std::mutex &heldMutex()
{
    static std::mutex m;
    return m;
}

std::set<QString> &heldHere()
{
    static std::set<QString> held;
    return held;
}

void forget(const QString &path)
{
    std::lock_guard<std::mutex> guard(heldMutex());
    heldHere().erase(QFileInfo(path).absoluteFilePath());
}

#ifndef Q_OS_WIN
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

} // namespace

#ifdef Q_OS_WIN

// Windows: the record is opened with no read or write sharing, so any other open of it (by this
// program or another) fails with a sharing violation while a transfer holds it.
struct PartialRecord::Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
};

namespace {

QString windowsReason(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString reason = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return reason;
}

} // namespace

bool PartialRecord::lockSystem(QString *why)
{
    const std::wstring path = QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath()).toStdWString();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            *why = kHeldElsewhere;
        else
            *why = QStringLiteral("could not open %1: %2").arg(m_path, windowsReason(error));
        return false;
    }
    m_handle = new Handle{h};
    return true;
}

namespace {

// The first bytes of the held file (all of a record).
QByteArray readStart(PartialRecord::Handle &handle)
{
    QByteArray buffer(kLongestRecord, Qt::Uninitialized);
    DWORD got = 0;
    OVERLAPPED at{};
    if (!ReadFile(handle.h, buffer.data(), DWORD(buffer.size()), &got, &at))
        return {};
    buffer.truncate(int(got));
    return buffer;
}

// Replaces what the held file holds, durably. Returns the system's reason of a failure, or nothing.
QString replaceContent(PartialRecord::Handle &handle, const QByteArray &text, bool durable)
{
    // Written over the old text first, then cut to its length: a stop in between leaves a readable record.
    DWORD put = 0;
    OVERLAPPED at{};
    LARGE_INTEGER size{};
    size.QuadPart = text.size();
    if (!WriteFile(handle.h, text.constData(), DWORD(text.size()), &put, &at) || put != DWORD(text.size())
        || !SetFilePointerEx(handle.h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(handle.h)
        || (durable && !FlushFileBuffers(handle.h)))
        return windowsReason(GetLastError());
    return {};
}

// Lets go of the file, removing it first when asked (it is gone once closed).
void release(PartialRecord::Handle &handle, const QString &path, bool remove)
{
    if (remove)
        DeleteFileW(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString().c_str());
    CloseHandle(handle.h);
}

} // namespace

#else

// Unix: an exclusive flock() on the record. flock() locks belong to the open file, so two opens in
// one process exclude each other as well as two processes do.
struct PartialRecord::Handle {
    int fd = -1;
};

bool PartialRecord::lockSystem(QString *why)
{
    const QByteArray path = QFile::encodeName(m_path);
    // A transfer that finishes removes the record while it holds the lock; one that was waiting for
    // that file then holds a lock on a file no longer there, so the lock is taken again on the new one.
    for (int round = 0; round < 5; ++round) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            *why = QStringLiteral("could not open %1: %2").arg(m_path, systemReason(errno));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL) {
                // A file system without locks (some network shares): the download goes on, guarded
                // against this program's own transfers only.
                m_handle = new Handle{fd};
                return true;
            }
            ::close(fd);
            *why = error == EWOULDBLOCK ? kHeldElsewhere
                                        : QStringLiteral("could not lock %1: %2").arg(m_path, systemReason(error));
            return false;
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
            && opened.st_ino == named.st_ino) {
            m_handle = new Handle{fd};
            return true;
        }
        ::close(fd);
    }
    *why = QStringLiteral("could not lock %1: it keeps being replaced").arg(m_path);
    return false;
}

namespace {

QByteArray readStart(PartialRecord::Handle &handle)
{
    QByteArray buffer(kLongestRecord, Qt::Uninitialized);
    const ssize_t got = ::pread(handle.fd, buffer.data(), size_t(buffer.size()), 0);
    buffer.truncate(got > 0 ? int(got) : 0);
    return buffer;
}

QString replaceContent(PartialRecord::Handle &handle, const QByteArray &text, bool durable)
{
    // Written over the old text first, then cut to its length: a stop in between leaves a readable record.
    if (::pwrite(handle.fd, text.constData(), size_t(text.size()), 0) != text.size() || ::ftruncate(handle.fd, text.size()) != 0
        || (durable && ::fsync(handle.fd) != 0))
        return systemReason(errno);
    return {};
}

void release(PartialRecord::Handle &handle, const QString &path, bool remove)
{
    if (remove)
        ::unlink(QFile::encodeName(path).constData());   // still locked: no one takes it meanwhile
    ::close(handle.fd);
}

} // namespace

#endif

qint64 PartialRecord::resumeOffset(QString *why, bool *restarted)
{
    const QFileInfo info(m_partialPath);
    m_kept.clear();
    if (!info.exists())
        return -1;
    qint64 offset = info.size();
    const QByteArray text = m_handle ? readStart(*m_handle) : QByteArray();
    std::optional<qint64> recorded = prefix();
    const std::optional<int> checked = recorded ? parseChecked(text) : std::nullopt;
    m_ranges = checked.value_or(0);
    // Without a record that says which of its bytes are complete and checked, nothing in the file is
    // taken: past its length alone there may be holes, and its bytes may never have been checked. (A
    // record file left empty: a record written without a flush was lost with the partial file's
    // unflushed bytes.)
    if (!recorded || !checked) {
        // Said when the file's bytes are not known for what they are; a record of a version without a
        // prefix (a file set aside after a whole-file mismatch) is discarded with its file by prepare().
        const bool lostUnflushed = m_foundEmpty && text.isEmpty();
        const bool setAside = !recorded && parseRecord(text);
        if (restarted && offset > 0 && !lostUnflushed && !setAside)
            *restarted = true;
        recorded = 0;
    } else if (*recorded < offset) {
        m_kept = parsePieces(text, *recorded, offset, parseRecord(text)->length);
    }
    // What lies past the prefix and the pieces kept may have gaps: it is cut off.
    const qint64 keep = m_kept.empty() ? *recorded : m_kept.back().end;
    if (offset > keep) {
        QFile partial(m_partialPath);
        if (!partial.resize(keep)) {
            *why = QStringLiteral("could not cut %1 back to its %2 complete bytes: %3")
                       .arg(m_partialPath, QString::number(keep), partial.errorString());
            return offset;
        }
    }
    return qMin(offset, *recorded);
}

std::optional<qint64> PartialRecord::prefix() const
{
    if (!m_handle)
        return std::nullopt;
    const QByteArray text = readStart(*m_handle);
    return parseRecord(text) ? parsePrefix(text) : std::nullopt;
}

bool PartialRecord::writePrefix(qint64 prefix, int ranges, QString *why, const CheckedPieces &beyond)
{
    if (!m_stored) {
        *why = QStringLiteral("could not write %1: no version recorded").arg(m_path);
        return false;
    }
    return store(*m_stored, prefix, ranges, beyond, why);
}

QString PartialRecord::prepare(const Version &current, qint64 *abortedFileSize, QString *logLine, bool durable)
{
    const std::optional<Version> recorded = read();
    if (QFileInfo::exists(m_partialPath) && recorded && *recorded != current) {
        // Continuing would splice the beginning of one version onto the rest of another.
        if (!QFile::remove(m_partialPath)) {
            return QStringLiteral("the partial file %1 belongs to another version of the blob and could not be deleted")
                .arg(m_partialPath);
        }
        *abortedFileSize = 0;
        m_ranges = 0;
        m_kept.clear();
        *logLine = QStringLiteral("\nThe partial file %1 belongs to another version of the blob (ETag %2, %3 bytes; now "
                                  "ETag %4, %5 bytes): it was deleted and the download starts from the beginning\n")
                       .arg(m_partialPath, QString::fromLatin1(recorded->etag), QString::number(recorded->length),
                            QString::fromLatin1(current.etag), QString::number(current.length));
    }
    QString why;
    if (!store(current, *abortedFileSize, m_ranges, m_kept, &why, durable))
        return why;
    return {};
}

bool PartialRecord::lock(QString *why)
{
    {
        std::lock_guard<std::mutex> guard(heldMutex());
        if (!heldHere().insert(QFileInfo(m_path).absoluteFilePath()).second) {
            *why = kHeldElsewhere;
            m_heldElsewhere = true;
            return false;
        }
    }
    const bool existed = QFileInfo::exists(m_path);
    if (lockSystem(why)) {
        // A file of someone else's that happens to have the record's name is neither overwritten nor
        // removed.
        const QByteArray start = readStart(*m_handle);
        if (start.isEmpty() || start.startsWith("etag ")) {
            m_foundEmpty = existed && start.isEmpty();
            return true;
        }
        release(*m_handle, m_path, false);
        delete m_handle;
        m_handle = nullptr;
        *why = QStringLiteral("%1 is in the way of the download's own record of its partial file; move it, then "
                              "download again").arg(m_path);
    }
    m_heldElsewhere = *why == kHeldElsewhere;
    forget(m_path);
    return false;
}

std::optional<PartialRecord::Version> PartialRecord::read() const
{
    if (!m_handle)
        return std::nullopt;
    return parseRecord(readStart(*m_handle));
}

bool PartialRecord::write(const Version &version, QString *why)
{
    return store(version, std::nullopt, 0, {}, why);
}

bool PartialRecord::store(const Version &version, std::optional<qint64> prefix, int ranges, const CheckedPieces &beyond,
                          QString *why, bool durable)
{
    const QString reason = m_handle ? replaceContent(*m_handle, recordText(version, prefix, ranges, beyond), durable)
                                    : QStringLiteral("not locked");
    if (reason.isEmpty()) {
        m_stored = version;
        return true;
    }
    *why = QStringLiteral("could not write %1: %2").arg(m_path, reason);
    return false;
}

PartialRecord::~PartialRecord()
{
    if (!m_handle)
        return;
    release(*m_handle, m_path, !QFileInfo::exists(m_partialPath));
    delete m_handle;
    forget(m_path);
}

PartialRecord::PartialRecord(const QString &partialPath) : m_partialPath(partialPath), m_path(pathFor(partialPath)) {}

QString PartialRecord::pathFor(const QString &partialPath)
{
    return partialPath + QStringLiteral(".etag");
}

} // namespace download
