#pragma once

#include <stdexcept>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "settings/platform.h"

namespace vellora {

// A resource that start-up needs could not be loaded. The text names the file and the working directory.
class ResourceError : public std::runtime_error {
public:
    explicit ResourceError(const QString &message);
};

// Load an image or icon from the resource folder; throw ResourceError when it is missing or unreadable.
QPixmap loadPixmapResource(const QString &name);
QIcon loadIconResource(const QString &name);

} // namespace vellora
