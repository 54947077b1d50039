/*
 * Maps Qt's kernel type to a system name and builds resource paths from the working directory.
 */
#include "settings/platform.h"

#include <QDir>
#include <QSysInfo>

namespace vellora {

QString operatingSystemName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Darwin");
    return kernel;
}

QString resource_path(const QString &name)
{
    // Only the separators before "data/" are native: on Windows, C:\app and x.png give
    // C:\app\data/x.png.
    return QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator() + QStringLiteral("data/") + name;
}

} // namespace vellora
