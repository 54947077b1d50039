#pragma once

#include <atomic>
#include <functional>
#include <memory>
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
    // The box with `detail` under the message.
    void warningWithDetail(const QString &title, const QString &message, const QString &detail) override;

    // Progress never waits for the screen: the latest value is kept and drawn on the UI thread soon
    // after, so an engine that publishes faster than the screen draws only skips values.
    void reportProgress(const download::TransferProgress &progress) override;
    // Draws the last progress, then the outcome of the newest transfer; a transfer that ends while the
    // window is in the background asks for the user's attention. Outcomes from the UI thread are a
    // request's that started nothing (its box said why), except an Abort that ends a paused transfer.
    void reportOutcome(const download::TransferOutcome &outcome) override;
    void transferStarting(const QString &destination, bool folder) override;

    // How the window asks for attention (QApplication::alert by default; tests watch it).
    void setAttentionRequest(std::function<void()> request) { m_attention = std::move(request); }

    // Set once the main window has closed.
    void setShuttingDown() { m_shuttingDown = true; }
    bool shuttingDown() const { return m_shuttingDown; }

private:
    struct PendingProgress;
    void onUiThread(const std::function<void()> &action);
    void showBox(const QString &title, const QString &message, const QString &detail);
    void drawPendingProgress();
    static void drawLatest(PendingProgress &pending, DownloadScreen *screen);

    QPointer<DownloadScreen> m_screen;
    QPointer<QWidget> m_dialogParent;
    std::atomic<bool> m_shuttingDown{false};
    std::shared_ptr<PendingProgress> m_pending;
    std::function<void()> m_attention;
    int m_outstanding = 0;   // UI thread: transfers started whose outcome is still to come
};

} // namespace vellora
