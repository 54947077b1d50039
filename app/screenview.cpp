#include "app/screenview.h"

#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "app/downloadscreen.h"
#include "app/logview.h"

namespace vellora {

ScreenView::ScreenView(DownloadScreen *screen, QWidget *dialogParent)
    : m_screen(screen), m_dialogParent(dialogParent)
{
}

void ScreenView::onUiThread(const std::function<void()> &action)
{
    DownloadScreen *screen = m_screen.data();
    if (!screen)
        return;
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
    if (m_shuttingDown)
        return;
    onUiThread([this, title, message] {
        if (m_shuttingDown)
            return;
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, m_dialogParent.data());
        box.exec();
    });
}

} // namespace vellora
