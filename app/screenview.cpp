/*
 * Carries calls from the download code to the widgets of the screen, whatever thread they come
 * from. Apart from progress, they go through onUiThread(), which runs the action at once or blocks
 * the worker until the UI thread has run it; with the screen gone, the action is dropped.
 * reportProgress() instead leaves the newest value in a mutex-guarded slot that drawLatest()
 * empties later. transferStarting() and reportOutcome() empty that slot first, then keep a count
 * of started transfers that decides whether an outcome belongs to the one on show.
 */
#include "app/screenview.h"

#include <mutex>
#include <optional>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "app/downloadscreen.h"
#include "app/logview.h"
#include "app/progressstrip.h"

namespace vellora {

// The latest progress a worker published and when, waiting to be drawn. Shared with the queued draws,
// which may run after the view has gone.
struct ScreenView::PendingProgress {
    std::mutex mutex;
    std::optional<download::TransferProgress> progress;
    qint64 publishedMs = 0;
    // Set from a publish until the next drawLatest(); meanwhile no second draw is queued.
    bool drawQueued = false;
    QElapsedTimer clock;
};

ScreenView::ScreenView(DownloadScreen *screen, QWidget *dialogParent)
    : m_screen(screen), m_dialogParent(dialogParent), m_pending(std::make_shared<PendingProgress>())
{
    m_pending->clock.start();
    m_attention = [this] {
        if (m_dialogParent)
            QApplication::alert(m_dialogParent.data());
    };
}

void ScreenView::onUiThread(const std::function<void()> &action)
{
    DownloadScreen *screen = m_screen.data();
    if (!screen)
        return;
    // A blocking queued call from the UI thread to itself would deadlock, so the action runs
    // directly there.
    if (QThread::currentThread() == screen->thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(
        screen,
        [this, action] {
            if (m_screen)
                action();
        },
        Qt::BlockingQueuedConnection);
}

void ScreenView::clearLog()
{
    onUiThread([this] { m_screen->logOutput()->clearLog(); });
}

void ScreenView::appendLog(const QString &text)
{
    onUiThread([this, text] { m_screen->logOutput()->appendLog(text); });
}

void ScreenView::scrollLogToEnd()
{
    onUiThread([this] { m_screen->logOutput()->scrollLogToEnd(); });
}

QString ScreenView::logText()
{
    QString text;
    // Capturing text by reference works because onUiThread() returns only after the action has run
    // or been dropped; if it was dropped, the result is empty.
    onUiThread([this, &text] { text = m_screen->logOutput()->wholeText(); });
    return text;
}

void ScreenView::showProgress(const QString &text)
{
    onUiThread([this, text] { m_screen->logOutput()->showProgress(text); });
}

void ScreenView::showButton(download::Button button, download::Placement placement)
{
    onUiThread([this, button, placement] { m_screen->showButton(button, placement); });
}

void ScreenView::hideButton(download::Button button)
{
    onUiThread([this, button] { m_screen->hideButton(button); });
}

void ScreenView::setButtonEnabled(download::Button button, bool enabled)
{
    onUiThread([this, button, enabled] { m_screen->button(button)->setEnabled(enabled); });
}

void ScreenView::warning(const QString &title, const QString &message)
{
    showBox(title, message, QString());
}

void ScreenView::warningWithDetail(const QString &title, const QString &message, const QString &detail)
{
    showBox(title, message, detail);
}

void ScreenView::showBox(const QString &title, const QString &message, const QString &detail)
{
    if (m_shuttingDown)
        return;
    onUiThread([this, title, message, detail] {
        // Shutdown may have begun while the call waited in the queue.
        if (m_shuttingDown)
            return;
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, m_dialogParent.data());
        if (!detail.isEmpty())
            box.setInformativeText(detail);
        box.exec();
    });
}

void ScreenView::reportProgress(const download::TransferProgress &progress)
{
    const std::shared_ptr<PendingProgress> pending = m_pending;
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->progress = progress;
        pending->publishedMs = pending->clock.elapsed();
        // Ten values published before the UI thread gets round to drawing queue one draw, which
        // shows the tenth.
        queue = !pending->drawQueued;
        pending->drawQueued = true;
    }
    DownloadScreen *screen = m_screen.data();
    if (!screen)
        return;
    if (QThread::currentThread() == screen->thread()) {
        drawPendingProgress();
        return;
    }
    if (queue) {
        // The queued lambda holds the shared slot and a guarded pointer instead of this, so it can
        // still run after the view is destroyed.
        QPointer<DownloadScreen> target(screen);
        QMetaObject::invokeMethod(
            screen, [pending, target] { drawLatest(*pending, target.data()); }, Qt::QueuedConnection);
    }
}

void ScreenView::drawLatest(PendingProgress &pending, DownloadScreen *screen)
{
    std::optional<download::TransferProgress> progress;
    qint64 ms = 0;
    {
        // The value is taken out under the lock and drawn after it, so a worker never waits for
        // painting. Clearing drawQueued in the same step makes the next publish queue a new draw.
        std::lock_guard<std::mutex> lock(pending.mutex);
        progress.swap(pending.progress);
        ms = pending.publishedMs;
        pending.drawQueued = false;
    }
    if (progress && screen)
        screen->progressStrip()->showProgress(*progress, ms);
}

void ScreenView::drawPendingProgress() { drawLatest(*m_pending, m_screen.data()); }

void ScreenView::reportOutcome(const download::TransferOutcome &outcome)
{
    if (m_shuttingDown)
        return;
    // Has to be read here: inside the action the current thread is the UI thread in either case.
    const bool fromWorker = m_screen && QThread::currentThread() != m_screen->thread();
    onUiThread([this, outcome, fromWorker] {
        // Empties the slot, so a draw still in the queue cannot paint old progress over the
        // outcome.
        drawPendingProgress();
        ProgressStrip *strip = m_screen->progressStrip();
        // Example: transfer A starts (count 1), then B starts before A's outcome has come (count
        // 2). A's outcome lowers the count to 1 and is skipped; B's lowers it to 0 and is shown.
        if (fromWorker && m_outstanding > 0) {
            // An older transfer that ended after a newer one began (Resume pressed while the stopped
            // tool's last output was still read) is not the one the strip is about.
            if (--m_outstanding > 0)
                return;
        } else {
            const bool abortsPaused = outcome.kind == download::OutcomeKind::Aborted && m_outstanding == 0
                                      && strip->shownOutcome() == download::OutcomeKind::Paused;
            if (!abortsPaused)
                return;
        }
        strip->showOutcome(outcome);
        const bool background = !m_dialogParent || !m_dialogParent->isActiveWindow();
        if (background && outcome.kind != download::OutcomeKind::Left && m_attention)
            m_attention();
    });
}

void ScreenView::transferStarting(const QString &destination, bool folder)
{
    onUiThread([this, destination, folder] {
        drawPendingProgress();   // an older transfer's last figures are not this one's
        ++m_outstanding;
        m_screen->progressStrip()->beginTransfer(destination, folder);
    });
}

} // namespace vellora
