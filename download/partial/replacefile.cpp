#include "download/partial/replacefile.h"

#include "download/partial/filewrite.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace download {

namespace {

// About three seconds in all: long enough for a scanner to let go of a file it has just opened.
constexpr int kAttempts = 12;
constexpr std::chrono::milliseconds kFirstPause{25};
constexpr std::chrono::milliseconds kLongestPause{500};

#if defined(Q_OS_WIN)

ReplaceAttempt systemReplace(const QString &from, const QString &to)
{
    const auto longForm = [](const QString &path) {
        return windowsLongPath(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
            .toStdWString();
    };
    ReplaceAttempt attempt;
    // No MOVEFILE_COPY_ALLOWED: the partial file lies beside the destination, and a copy of a large file
    // is not what a rename promises.
    if (::MoveFileExW(longForm(from).c_str(), longForm(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        attempt.done = true;
        return attempt;
    }
    const DWORD code = ::GetLastError();
    // A file opened by another program without delete sharing refuses with a sharing violation or
    // access denied; both pass once it lets go.
    attempt.transient =
        code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    attempt.error = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("Windows error %1").arg(code);
    if (text)
        ::LocalFree(text);
    return attempt;
}

#else

ReplaceAttempt systemReplace(const QString &from, const QString &to)
{
    ReplaceAttempt attempt;
    // rename() replaces the destination atomically.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        attempt.done = true;
        return attempt;
    }
    const int code = errno;
    attempt.transient = code == EBUSY || code == ETXTBSY;
    attempt.error = QString::fromLocal8Bit(std::strerror(code));
    return attempt;
}

#endif

} // namespace

QString replaceFileWith(const QString &partialPath, const QString &destination, const ReplaceStep &step,
                        const std::function<void(std::chrono::milliseconds)> &pause)
{
    std::chrono::milliseconds wait = kFirstPause;
    ReplaceAttempt attempt;
    for (int i = 1;; ++i) {
        attempt = step(partialPath, destination);
        if (attempt.done)
            return {};
        if (!attempt.transient || i == kAttempts)
            break;
        pause(wait);
        wait = (std::min)(wait * 2, kLongestPause);   // parenthesised against the min macro of windows.h
    }
    QString text = QStringLiteral("could not move %1 to %2: %3").arg(partialPath, destination, attempt.error);
    if (attempt.transient)
        text += QStringLiteral(" (another program holds one of the files; the partial file is kept)");
    return text;
}

QString replaceFile(const QString &partialPath, const QString &destination)
{
    const QString failed = replaceFileWith(partialPath, destination, systemReplace, [](std::chrono::milliseconds ms) {
        QThread::msleep(static_cast<unsigned long>(ms.count()));
    });
    if (!failed.isEmpty())
        return failed;
    // The new name is kept across a power cut, not only the bytes.
    QString error;
    return syncFolderOf(destination, &error) ? QString() : error;
}

QString stampModified(const QString &file, const QDateTime &lastModified)
{
    if (!lastModified.isValid())
        return {};
    QFile opened(file);
    if (!opened.open(QIODevice::Append) || !opened.setFileTime(lastModified, QFileDevice::FileModificationTime))
        return QStringLiteral("could not set the modification time of %1: %2").arg(file, opened.errorString());
    return {};
}

QString windowsLongPath(const QString &nativeAbsolutePath)
{
    static const QString prefix = QStringLiteral("\\\\?\\");
    if (nativeAbsolutePath.startsWith(prefix) || nativeAbsolutePath.startsWith(QLatin1String("\\\\.\\")))
        return nativeAbsolutePath;
    if (nativeAbsolutePath.startsWith(QLatin1String("\\\\")))
        return prefix + QStringLiteral("UNC\\") + nativeAbsolutePath.mid(2);
    return prefix + nativeAbsolutePath;
}

} // namespace download
