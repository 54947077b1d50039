#pragma once

#include <stdexcept>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vellora {

// Path of a run-time resource: the absolute path of the current working directory (read at every
// call), the native separator, then "data/" and the name. Where the executable lies plays no part.
QString resource_path(const QString &name);

// A resource that start-up needs could not be loaded. The text names the file and the working directory.
class ResourceError : public std::runtime_error {
public:
    explicit ResourceError(const QString &message);
};

// Load an image or icon from the resource folder; throw ResourceError when it is missing or unreadable.
QPixmap loadPixmapResource(const QString &name);
QIcon loadIconResource(const QString &name);

// The running system's name: "Windows", "Linux", "Darwin" (or the kernel's own name elsewhere).
QString operatingSystemName();

} // namespace vellora
