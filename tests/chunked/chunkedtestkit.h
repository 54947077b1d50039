#pragma once

#include <functional>
#include <QByteArray>
#include <QFile>
#include <QString>

#include "common/recordingview.h"

namespace chunkedtest {

// Reproducible bytes that differ for every seed (and from any shifted copy of themselves).
inline QByteArray testBytes(qint64 size, quint32 seed)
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

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline qint64 fileSize(const QString &path)
{
    return QFile::exists(path) ? QFile(path).size() : -1;
}

// A recorder that lets a test act at a given moment: after a progress count is shown (the range
// has been written then), or when a warning box is raised.
class HookView : public RecordingView {
public:
    std::function<void(const QString &)> onProgress;
    void showProgress(const QString &text) override
    {
        RecordingView::showProgress(text);
        if (onProgress)
            onProgress(text);
    }
};

} // namespace chunkedtest
