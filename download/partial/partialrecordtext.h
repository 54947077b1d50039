#pragma once

#include <optional>
#include <QByteArray>

#include "download/partial/partialrecord.h"

// The text of a partial file's record (PartialRecord): how it is written and read.
namespace download::recordtext {

// The longest record read or written.
constexpr int kLongestRecord = 64 * 1024;

QByteArray recordText(const PartialRecord::Version &v, std::optional<qint64> prefix, int ranges, const CheckedPieces &beyond);
CheckedPieces parsePieces(const QByteArray &text, qint64 prefix, qint64 fileSize, qint64 length);
std::optional<int> parseChecked(const QByteArray &text);
std::optional<PartialRecord::Version> parseRecord(const QByteArray &text);
std::optional<qint64> parsePrefix(const QByteArray &text);

} // namespace download::recordtext
