#pragma once

#include <QByteArray>
#include <QFile>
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
