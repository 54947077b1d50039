/*
 * Turns blob names into relative paths that a folder download can write to, and spots names that
 * would land on one another. nameUnderFolder gives the kind of name that safeRelativePath checks,
 * first as a whole string, then component by component, stopping at the first reason to refuse.
 * FolderNames keeps its state from one claim to the next, so its answers depend on the order in
 * which names are claimed.
 */
#include "download/folder/relativepath.h"

#include <QRegularExpression>
#include <QStringList>

namespace download {

namespace {

// The result is false in every case, so a check can set the reason and fail in one statement.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// Windows opens a device for these names, whatever extension follows and whatever spaces end the base.
bool isWindowsDeviceName(const QString &part)
{
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9\u00B9\u00B2\u00B3]|LPT[0-9\u00B9\u00B2\u00B3]) *$"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the part before the first dot counts: "nul.tar.gz" gives "nul" and "COM1 .txt" gives
    // "COM1 ", which both match, while "COM10" does not.
    return device.match(part.section(QLatin1Char('.'), 0, 0)).hasMatch();
}

bool componentIsSafe(const QString &part, bool windowsRules, QString *why)
{
    if (part.isEmpty())
        return refuse(why, QStringLiteral("empty path component"));
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        return refuse(why, QStringLiteral("\"%1\" path component").arg(part));
    if (!windowsRules)
        return true;
    static const QRegularExpression reserved(QStringLiteral("[<>:\"|?*]"));
    const QRegularExpressionMatch match = reserved.match(part);
    if (match.hasMatch())
        return refuse(why, QStringLiteral("\"%1\" in a path component").arg(match.captured()));
    // Windows drops trailing dots and spaces, which would make "..." or ". ." name something else.
    if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
        return refuse(why, QStringLiteral("path component ending in a dot or space"));
    if (isWindowsDeviceName(part))
        return refuse(why, QStringLiteral("device name \"%1\"").arg(part));
    return true;
}

} // namespace

std::optional<QString> safeRelativePath(const QString &relativeName, QString *why, const QString &systemName)
{
    const bool windowsRules = systemName == QLatin1String("Windows");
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
    // The split keeps empty parts, so "a//b" and "a/" each yield an empty component and are
    // refused.
    const QStringList parts = relativeName.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (!componentIsSafe(part, windowsRules, why))
            return std::nullopt;
    }
    return relativeName;
}

QString nameUnderFolder(const QString &blobName, const QString &folderPrefix)
{
    // A blob named exactly like the prefix also gives an empty name, which safeRelativePath
    // refuses.
    if (!blobName.startsWith(folderPrefix))
        return {};
    return blobName.mid(folderPrefix.size());
}

QString FolderNames::claim(const QString &relativeName, bool *again)
{
    if (again)
        *again = false;
    // The two hashes tell a clash from a repeat: "A.txt" and "a.txt" share the folded one but
    // differ in the exact one. Composing first (form C) gives an accented letter the same key
    // whether it came as one code point or as a letter plus a mark.
    const quint64 folded = NameHashes::of(relativeName.normalized(QString::NormalizationForm_C).toCaseFolded());
    const quint64 exact = NameHashes::of(relativeName);
    const std::optional<quint64> taken = m_taken.find(folded);
    if (!taken) {
        m_taken.insert(folded, exact);
        return {};
    }
    if (*taken == exact) {
        if (again)
            *again = true;
        return {};
    }
    // The refused name is not inserted, so the first holder keeps the key and a further claim of
    // the refused name is refused again.
    return QStringLiteral("its name differs from that of an earlier file of this folder only in letter case, and both "
                          "would be one file on a disk that does not tell them apart");
}

} // namespace download
