/*
 * Loads images and icons from disk and turns a missing, unreadable or undecodable file into a
 * ResourceError that says what is wrong with which path. Both loaders resolve the name, let
 * requireFile() rule out a bad path, and only then decode, so the message tells a file problem
 * from a content problem.
 */
#include "app/resources.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace vellora {

ResourceError::ResourceError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

[[noreturn]] void failResource(const QString &name, const QString &path, const QString &why)
{
    // The four-argument arg() fills the places in one pass, so a "%1" inside a path is not
    // replaced in turn.
    throw ResourceError(QStringLiteral("Cannot start: the resource \"%1\" %2 (looked for %3). "
                                       "Start the program from the folder that holds \"data/\"; "
                                       "the working directory is %4.")
                            .arg(name, why, QDir::toNativeSeparators(path),
                                 QDir::toNativeSeparators(QDir::currentPath())));
}

void requireFile(const QString &name, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        failResource(name, path, QStringLiteral("is missing"));
    if (!info.isFile() || !info.isReadable())
        failResource(name, path, QStringLiteral("is not a readable file"));
}

} // namespace

QPixmap loadPixmapResource(const QString &name)
{
    const QString path = resource_path(name);
    requireFile(name, path);
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        failResource(name, path, QStringLiteral("could not be read as an image: ") + reader.errorString());
    return QPixmap::fromImage(image);
}

QIcon loadIconResource(const QString &name)
{
    const QString path = resource_path(name);
    requireFile(name, path);
    QIcon icon(path);
    // QIcon's constructor reports no error, so the result is probed. An icon that lists no sizes
    // still passes if it can render at 32 by 32.
    if (icon.availableSizes().isEmpty() && icon.pixmap(32, 32).isNull())
        failResource(name, path, QStringLiteral("could not be read as an icon"));
    return icon;
}

} // namespace vellora
