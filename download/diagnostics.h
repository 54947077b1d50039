#pragma once

#include <functional>
#include <QString>

namespace download {

// Writes one diagnostic line (no level, no time stamp) to standard output, from any thread.
void writeDiagnostic(const QString &line);

// Tests catch the lines instead; an empty handler restores standard output.
void setDiagnosticHandler(std::function<void(const QString &)> handler);

} // namespace download
