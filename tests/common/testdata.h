#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

namespace testsupport {

// Reproducible bytes that differ for every seed (and from any shifted copy of themselves).
inline QByteArray testBytes(qint64 size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    char *p = data.data();
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = char(x);
    }
    return data;
}

// A file's whole content; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The complete prefix that the record beside a partial file holds (the chunked downloader's bytes from
// the file's start that are all written; past them the file may hold pieces out of order); -1 when
// it holds none.
inline qint64 recordedPrefix(const QString &partialPath)
{
    for (const QByteArray &line : fileBytes(partialPath + ".etag").split('\n')) {
        if (line.startsWith("prefix "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

// The bytes the record beside a partial file names as complete and checked, as [first, end) pairs: its
// prefix (from 0), then the pieces past it that it keeps; none when it names none.
inline QList<QPair<qint64, qint64>> recordedPieces(const QString &partialPath)
{
    QList<QPair<qint64, qint64>> pieces;
    QList<QPair<qint64, qint64>> past;
    for (const QByteArray &line : fileBytes(partialPath + ".etag").split('\n')) {
        if (line == "end")
            return pieces + past;
        if (line.startsWith("prefix "))
            pieces.append({0, line.mid(7).toLongLong()});
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4 && fields.at(0) == "piece")
            past.append({fields.at(1).toLongLong(), fields.at(2).toLongLong()});
    }
    return pieces;   // a record without its closing line keeps only its prefix
}

// How many bytes those are.
inline qint64 recordedBytes(const QString &partialPath)
{
    qint64 n = 0;
    for (const auto &piece : recordedPieces(partialPath))
        n += piece.second - piece.first;
    return n;
}

// True when every byte the record names is the blob's own.
inline bool recordedBytesMatch(const QString &partialPath, const QByteArray &blob)
{
    const QByteArray file = fileBytes(partialPath);
    for (const auto &piece : recordedPieces(partialPath)) {
        if (file.mid(piece.first, piece.second - piece.first) != blob.mid(piece.first, piece.second - piece.first))
            return false;
    }
    return true;
}

// Writes the record a run of the chunked downloader leaves beside a partial file whose first `prefix`
// bytes are complete and checked, for the blob version `etag` of `length` bytes.
inline bool writeRecord(const QString &partialPath, const QByteArray &etag, qint64 length, qint64 prefix)
{
    QFile f(partialPath + ".etag");
    const QByteArray text = "etag " + etag + "\nlength " + QByteArray::number(length) + "\nprefix "
                            + QByteArray::number(prefix).rightJustified(20, '0') + "\nchecked 0000000001\n";
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace testsupport
