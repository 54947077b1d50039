#pragma once

#include <functional>
#include <QString>

#include "download/downloadview.h"

namespace download {

// The view of one file of a folder: its texts stay here (files finish in any order, so their steps would
// interleave in the log); the folder writes one line for the file when it is done. Its bytes go to
// `onBytes` as they grow (the folder's own progress adds them up).
class QuietView : public DownloadView {
public:
    explicit QuietView(std::function<void(qint64 grown)> onBytes = {}) : m_onBytes(std::move(onBytes)) {}

    void clearLog() override {}
    void appendLog(const QString &) override {}
    void scrollLogToEnd() override {}
    QString logText() override { return {}; }
    void showProgress(const QString &) override {}
    // The first report is where the file starts (a partial file's length): counted as done too. The
    // file's progress also counts the bytes of pieces still coming in, so the folder's moves with the link.
    void reportBytes(qint64 done, qint64) override { grow(done); }
    void reportProgress(const TransferProgress &progress) override { grow(progress.bytesDone); }
    void showButton(Button, Placement) override {}
    void hideButton(Button) override {}
    void setButtonEnabled(Button, bool) override {}
    void warning(const QString &, const QString &) override {}

    qint64 bytes() const { return m_done; }

private:
    void grow(qint64 done)
    {
        if (m_onBytes && done > m_done)
            m_onBytes(done - m_done);
        m_done = qMax(m_done, done);
    }

    std::function<void(qint64)> m_onBytes;
    qint64 m_done = 0;
};

} // namespace download
