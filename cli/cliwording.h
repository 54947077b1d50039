#pragma once

#include <optional>
#include <QString>

namespace vellora::cli {

// The transfers write some lines in the window's words ("Press Resume ..."). On the command line
// those become its own words: returns the line to print instead, or nothing when the line has no
// place on a terminal. Any other line comes back unchanged.
std::optional<QString> terminalWording(const QString &line);

} // namespace vellora::cli
