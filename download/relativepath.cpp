/*
 * Decides whether a blob's name can serve as a path below a destination folder. The whole name is
 * tested first, then each part between slashes, and the first failed test supplies the reason.
 * Names are accepted as they stand or refused, never repaired.
 */
#include "download/relativepath.h"

#include <QRegularExpression>
#include <QStringList>

namespace download {

namespace {

// Gives false so that a caller can store the reason and fail in one return statement; a null `why`
// just discards the text.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

bool componentIsSafe(const QString &part, QString *why)
{
    if (part.isEmpty())
        return refuse(why, QStringLiteral("empty path component"));
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        return refuse(why, QStringLiteral("\"%1\" path component").arg(part));
#ifdef Q_OS_WIN
    if (part.contains(QLatin1Char(':')))
        return refuse(why, QStringLiteral("\":\" in a path component"));
    // Windows drops trailing dots and spaces, which would make "..." or ". ." name something else.
    if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
        return refuse(why, QStringLiteral("path component ending in a dot or space"));
    // Device names (also with an extension) open a device instead of a file.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(part).hasMatch())
        return refuse(why, QStringLiteral("device name \"%1\"").arg(part));
#endif
    return true;
}

} // namespace

std::optional<QString> safeRelativePath(const QString &relativeName, QString *why)
{
    if (relativeName.isEmpty()) {
        refuse(why, QStringLiteral("empty name"));
        return std::nullopt;
    }
    if (relativeName.startsWith(QLatin1Char('/'))) {
        refuse(why, QStringLiteral("absolute path"));
        return std::nullopt;
    }
    if (relativeName.contains(QLatin1Char('\\'))) {
        refuse(why, QStringLiteral("backslash in the name"));
        return std::nullopt;
    }
    // Tested on every platform, unlike the colon test for components: "C:x" is refused everywhere,
    // "ab:c" only on Windows.
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    if (driveLetter.match(relativeName).hasMatch()) {
        refuse(why, QStringLiteral("drive letter"));
        return std::nullopt;
    }
    for (const QChar c : relativeName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            refuse(why, QStringLiteral("control character in the name"));
            return std::nullopt;
        }
    }
    // The split keeps empty parts, so "a//b" and a trailing slash as in "a/" both yield an empty
    // component and are refused.
    const QStringList parts = relativeName.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (!componentIsSafe(part, why))
            return std::nullopt;
    }
    return relativeName;
}

// Only strips the prefix: "a/b.txt" is left of "dir/a/b.txt" under "dir/". The result is unchecked
// and still has to pass safeRelativePath, which also refuses the empty string returned for a name
// outside the folder or equal to the prefix.
QString nameUnderFolder(const QString &blobName, const QString &folderPrefix)
{
    if (!blobName.startsWith(folderPrefix))
        return {};
    return blobName.mid(folderPrefix.size());
}

} // namespace download
