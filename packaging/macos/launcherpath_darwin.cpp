// The one part of the bundle's launcher that needs Apple's API: where the launcher itself lies.
#include "launcherpath.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mach-o/dyld.h>

std::string ownPath()
{
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(&path[0], &size) != 0)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return {};
    return resolved;
}

