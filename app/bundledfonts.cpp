/*
 * Registers the font files beside the program with the toolkit, but only after a check that
 * Calibri is absent.
 */
#include "app/bundledfonts.h"

#include <QDir>
#include <QFontDatabase>

namespace vellora {

QString bundledFontsFolder()
{
    // Worked out at each call, so a change of working directory before it moves the folder.
    return QDir::current().absoluteFilePath(QStringLiteral("fonts"));
}

QStringList loadFontFiles(const QString &folder)
{
    QStringList families;
    const QDir dir(folder);
    const QStringList files =
        dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        if (id < 0)
            continue;
        // Regular and bold files can name the same family, which is listed once.
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            if (!families.contains(family))
                families << family;
        }
    }
    return families;
}

QStringList loadBundledFontsWhereCalibriIsMissing()
{
    if (QFontDatabase::hasFamily(QStringLiteral("Calibri")))
        return {};
    return loadFontFiles(bundledFontsFolder());
}

} // namespace vellora
