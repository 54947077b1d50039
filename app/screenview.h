#pragma once

#include <atomic>
#include <functional>
#include <QPointer>

#include "download/downloadview.h"

class QWidget;

namespace vellora {

class DownloadScreen;

// The download screen as the download request and the workers see it. On the UI thread every call acts
// on the widgets directly; from any other thread it is performed on the UI thread by a blocking queued
// call, so the worker's changes take effect whole and in the order issued.
class ScreenView : public download::DownloadView {
public:
    ScreenView(DownloadScreen *screen, QWidget *dialogParent);

    void clearLog() override;
    void appendLog(const QString &text) override;
    void scrollLogToEnd() override;
    QString logText() override;
    void showProgress(const QString &text) override;
    void showButton(download::Button button, download::Placement placement) override;
    void hideButton(download::Button button) override;
    void setButtonEnabled(download::Button button, bool enabled) override;
    // A modal warning box with one OK button; returns once it is closed. During shutdown it returns at
    // once without showing anything, so no worker waits for a box that nobody will see.
    void warning(const QString &title, const QString &message) override;

    // Set once the main window has closed.
    void setShuttingDown() { m_shuttingDown = true; }
    bool shuttingDown() const { return m_shuttingDown; }

private:
    void onUiThread(const std::function<void()> &action);

    QPointer<DownloadScreen> m_screen;
    QPointer<QWidget> m_dialogParent;
    std::atomic<bool> m_shuttingDown{false};
};

} // namespace vellora
