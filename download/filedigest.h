#pragma once

#include <optional>
#include <QString>

namespace download {

// The MD5 digest of a file's whole content as 32 lower-case hexadecimal digits, read from the file in
// blocks (the file is never held in memory whole). Empty optional, with the reason in *error, when the
// file cannot be read.
std::optional<QString> md5HexOfFile(const QString &path, QString *error = nullptr);

} // namespace download
