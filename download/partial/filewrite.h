#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace download {

// Writes all of data to the file and flushes it. On failure returns false with
// "could not write to <file>: <the operating system's reason>" in *error (e.g. "No space left on
// device"): a write that the system takes only in part is carried on, so that the call that fails
// is the one that tells why.
bool writeAll(QFileDevice &file, const QByteArray &data, QString *error);

} // namespace download
