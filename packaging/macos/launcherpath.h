#pragma once

#include <string>

// The launcher's own path with symbolic links resolved, or "" when it cannot be found.
std::string ownPath();
