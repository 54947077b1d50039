#include "app/closeguard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include "download/transfers.h"

namespace vellora {

CloseGuard::CloseGuard(QWidget *window, std::function<void()> pause, int waitLimitMs)
    : m_window(window), m_pause(std::move(pause)), m_ask(&CloseGuard::askStopAndClose),
      m_waitLimitMs(waitLimitMs)
{
    window->installEventFilter(this);
}

bool CloseGuard::askStopAndClose(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Vellora Downloader"),
                    QStringLiteral("A download is running. Stop it and close the program?"), QMessageBox::NoButton,
                    parent);
    QPushButton *stop = box.addButton(QStringLiteral("Stop and close"), QMessageBox::DestructiveRole);
    QPushButton *keep = box.addButton(QStringLiteral("Keep downloading"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == stop;
}

bool CloseGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_closing || download::runningTransfers() == 0)
        return QObject::eventFilter(watched, event);
    event->ignore();
    if (!m_ask(m_window))
        return true;   // keep downloading

    // Stop as a Pause does and let the worker finish its steps (they reach the screen by blocking
    // calls, so the event loop must run meanwhile; the user's clicks wait). Past the limit the window
    // closes anyway and start-up's end stops what is left.
    m_pause();
    QElapsedTimer clock;
    clock.start();
    while (download::runningTransfers() > 0 && clock.elapsed() < m_waitLimitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QThread::msleep(10);
    }
    // The close under way has been refused; a new one is made once it is over.
    m_closing = true;
    QMetaObject::invokeMethod(m_window, [this] {
        m_window->close();
        m_closing = false;
    }, Qt::QueuedConnection);
    return true;
}

} // namespace vellora
