#pragma once

#include <QString>

#include "download/downloadview.h"

namespace download {

// The view of one file of a folder: its texts stay here (files finish in any order, so their steps would
// interleave in the log); the folder writes one line for the file when it is done.
class QuietView : public DownloadView {
public:
    void clearLog() override {}
    void appendLog(const QString &) override {}
    void scrollLogToEnd() override {}
    QString logText() override { return {}; }
    void showProgress(const QString &) override {}
    void showButton(Button, Placement) override {}
    void hideButton(Button) override {}
    void setButtonEnabled(Button, bool) override {}
    void warning(const QString &, const QString &) override {}
};

} // namespace download
