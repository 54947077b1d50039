#include "signin/localwait.h"

#include <memory>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace signin {

namespace {

// True for a modal window and everything inside it. Such a window (a warning box that a download
// worker raises meanwhile) holds every other window itself, and its worker, and with it this wait, goes
// on only once the user has answered it.
bool belongsToModalWindow(QObject *receiver)
{
    if (auto *widget = qobject_cast<QWidget *>(receiver))
        return widget->window()->isModal();
    if (auto *window = qobject_cast<QWindow *>(receiver)) {
        while (window->parent())
            window = window->parent();
        return window->modality() != Qt::NonModal;
    }
    return false;
}

// Swallows user input to the objects of the UI thread while installed, except input to a modal window.
// The window system's own close requests pass (QEventLoop::ExcludeUserInputEvents would hold them back
// as well).
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return !belongsToModalWindow(receiver);
        default:
            return false;
        }
    }
};

} // namespace

void LocalWait::finish()
{
    m_finished = true;
    m_loop.quit();
}

LocalWait::End LocalWait::run(std::chrono::milliseconds timeout)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &m_loop, [this] {
        m_timedOut = true;
        m_loop.quit();
    });
    if (timeout.count() > 0)
        deadline.start(timeout);

    QCoreApplication *app = QCoreApplication::instance();
    const bool onUiThread = app && QThread::currentThread() == app->thread();
    std::unique_ptr<InputBlocker> blocker;
    if (onUiThread) {
        blocker = std::make_unique<InputBlocker>();
        app->installEventFilter(blocker.get());
    }
    if (!m_finished && !m_timedOut)
        m_loop.exec(onUiThread ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    if (blocker)
        app->removeEventFilter(blocker.get());

    if (m_finished)
        return End::Finished;
    return m_timedOut ? End::TimedOut : End::Quit;
}

LocalWait::End waitForReply(QNetworkReply *reply, std::chrono::milliseconds timeout)
{
    if (reply->isFinished())
        return LocalWait::End::Finished;
    LocalWait wait;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&wait] { wait.finish(); });
    const LocalWait::End end = wait.run(timeout);
    if (end != LocalWait::End::Finished) {
        QObject::disconnect(reply, &QNetworkReply::finished, reply, nullptr);
        reply->abort();
    }
    return end;
}

} // namespace signin
