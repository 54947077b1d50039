#pragma once

#include <QString>

#include "settings/settings.h"

namespace vellora {

// The help window's texts for a mode ("sso" or "code"; anything else is treated as "code").
// helptext() ends with its line end, so helptext() + troubleshooting() is the window's whole text.
QString helptext(const QString &mode, const Settings &settings);
QString troubleshooting(const QString &mode, const Settings &settings);

// Zero-based indexes of the two heading lines that are shown bold.
constexpr int helpHeadingLines[] = {0, 9};

} // namespace vellora
