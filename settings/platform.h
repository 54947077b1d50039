#pragma once

#include <QString>

namespace vellora {

// The running system's name: "Windows", "Linux" or "Darwin"; any other system gives its kernel's name.
QString operatingSystemName();

// Path of a run-time resource: the absolute path of the current working directory (read at every
// call), the native separator, then "data/" and the name. Where the executable lies plays no part.
QString resource_path(const QString &name);

} // namespace vellora
