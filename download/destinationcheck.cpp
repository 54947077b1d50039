/*
 * Decides whether a download may write to a path and, if not, returns the sentence that tells the
 * user why. Locations are compared only after both have been made absolute and their symbolic
 * links resolved, so a relative spelling or a link to the same place is recognised. Nothing is
 * cached: each call looks at the disk and the working directory as they are at that moment.
 */
#include "download/destinationcheck.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "settings/platform.h"

namespace download {

namespace {

Qt::CaseSensitivity pathCase()
{
    // Windows' and macOS' usual disks do not tell letter case apart.
    const QString system = vellora::operatingSystemName();
    return system == QLatin1String("Windows") || system == QLatin1String("Darwin") ? Qt::CaseInsensitive
                                                                                    : Qt::CaseSensitive;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    // canonicalFilePath() gives an empty string for a path that does not exist, hence the walk up
    // to a part that does. For /srv/new/a.bin with only /srv present, `rest` becomes [new, a.bin]
    // and is joined to the resolved /srv afterwards. The parent test ends the loop at a root that
    // does not exist, such as an absent drive.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.absolutePath();
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : rest)
        resolved = QDir(resolved).filePath(part);
    return QDir::cleanPath(resolved);
}

bool liesIn(const QString &path, const QString &folder)
{
    const QString p = resolvedPath(path);
    const QString f = resolvedPath(folder);
    if (p.compare(f, pathCase()) == 0)
        return true;
    // The slash keeps siblings out: /x/database does not begin with /x/data/. A root already ends
    // with one, and a second would match nothing.
    const QString prefix = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.startsWith(prefix, pathCase());
}

QString programDataFolder()
{
    // resource_path gives the working directory's data/ followed by the name.
    return resolvedPath(QFileInfo(vellora::resource_path(QString())).absolutePath());
}

QString destinationRefusal(const QString &destination)
{
    const QFileInfo info(destination);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        return QStringLiteral("%1 is not a regular file or folder (a device, a pipe or a socket), so nothing can be "
                              "downloaded into it; choose a file or folder")
            .arg(native(destination));
    }
    const QString data = programDataFolder();
    if (liesIn(destination, data)) {
        return QStringLiteral("%1 lies in the program's own data folder %2, which holds the download tool; "
                              "choose another destination")
            .arg(native(destination), native(data));
    }
    return {};
}

QString symlinkRefusal(const QString &path)
{
    // isSymLink() looks at the link itself, so a link whose target is gone is refused too.
    if (!QFileInfo(path).isSymLink())
        return {};
    return QStringLiteral("%1 is a symbolic link; a download writes its partial files itself and never through a "
                          "link. Remove the link, then download again")
        .arg(native(path));
}

} // namespace download
