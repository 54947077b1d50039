#include "download/partial/partialrecordtext.h"

#include <QList>

namespace download::recordtext {

namespace {

const QByteArray kClosingLine = QByteArrayLiteral("end\n");

// The value of the record's line `key` (a count, at least 0); nothing when it has none.
std::optional<qint64> parseCount(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        bool ok = false;
        const qint64 value = line.startsWith(key + ' ') ? line.mid(key.size() + 1).toLongLong(&ok) : -1;
        if (ok && value >= 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

// The prefix is written at a fixed width, so that the record keeps its length while a run advances it
// and each update overwrites the old one in place.
// A record without a prefix (written by write()) is one of a file that was only ever appended to.
// A prefix comes with the count of the checked ranges it is made of: a record without that count is
// one of a program that did not check them.
// The complete pieces past the prefix follow, one a line, then a closing line: their lines change in
// number, so a shorter record written over a longer one may leave the old one's tail behind it for a
// moment, and only what comes before the closing line counts. A record without one (of a program that
// kept only its prefix) names no piece past its prefix. Pieces that do not fit are left out from the
// last: a record names fewer, never more.
QByteArray recordText(const PartialRecord::Version &v, std::optional<qint64> prefix, int ranges, const CheckedPieces &beyond)
{
    QByteArray text = QByteArrayLiteral("etag ") + v.etag + QByteArrayLiteral("\nlength ") + QByteArray::number(v.length) + '\n';
    if (prefix) {
        text += QByteArrayLiteral("prefix ") + QByteArray::number(*prefix).rightJustified(20, '0') + '\n';
        text += QByteArrayLiteral("checked ") + QByteArray::number(ranges).rightJustified(10, '0') + '\n';
        for (const CheckedPiece &piece : beyond) {
            const QByteArray line = QByteArrayLiteral("piece ") + QByteArray::number(piece.start) + ' '
                                    + QByteArray::number(piece.end) + ' ' + QByteArray::number(piece.ranges) + '\n';
            if (text.size() + line.size() + kClosingLine.size() > kLongestRecord)
                break;
            text += line;
        }
        text += kClosingLine;
    }
    return text;
}

// The pieces a record names past its prefix `prefix`, in order, each whole within a file of `fileSize`
// bytes and the blob's `length`; what does not fit that (a record of other hands) is left out.
CheckedPieces parsePieces(const QByteArray &text, qint64 prefix, qint64 fileSize, qint64 length)
{
    CheckedPieces pieces;
    qint64 reached = prefix;
    for (const QByteArray &line : text.split('\n')) {
        if (line + '\n' == kClosingLine)
            return pieces;
        if (!line.startsWith("piece "))
            continue;
        const QList<QByteArray> fields = line.mid(6).split(' ');
        bool ok[3] = {false, false, false};
        const CheckedPiece piece{fields.value(0).toLongLong(&ok[0]), fields.value(1).toLongLong(&ok[1]),
                                 fields.value(2).toInt(&ok[2])};
        if (fields.size() == 3 && ok[0] && ok[1] && ok[2] && piece.start >= reached && piece.end > piece.start
            && piece.end <= fileSize && piece.end <= length && piece.ranges > 0) {
            pieces.push_back(piece);
            reached = piece.end;
        }
    }
    return {};   // no closing line: written by a program that kept only its prefix, or cut short
}

// The checked ranges a record's prefix is made of; nothing when it does not say.
std::optional<int> parseChecked(const QByteArray &text)
{
    const std::optional<qint64> ranges = parseCount(text, "checked");
    return ranges ? std::optional<int>(int(*ranges)) : std::nullopt;
}

std::optional<PartialRecord::Version> parseRecord(const QByteArray &text)
{
    PartialRecord::Version v;
    bool lengthSeen = false;
    for (const QByteArray &line : text.split('\n')) {
        if (line + '\n' == kClosingLine)
            break;
        if (line.startsWith("etag "))
            v.etag = line.mid(5);
        else if (line.startsWith("length "))
            v.length = line.mid(7).toLongLong(&lengthSeen);
    }
    if (v.etag.isEmpty() || !lengthSeen || v.length < 0)
        return std::nullopt;
    return v;
}

std::optional<qint64> parsePrefix(const QByteArray &text)
{
    return parseCount(text, "prefix");
}

} // namespace download::recordtext
