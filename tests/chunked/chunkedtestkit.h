#pragma once

#include <functional>
#include <QByteArray>
#include <QFile>
#include <QString>

#include "common/recordingview.h"
#include "common/testdata.h"

namespace chunkedtest {

using testsupport::fileBytes;
using testsupport::testBytes;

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
