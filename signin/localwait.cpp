#include "signin/localwait.h"

#include <QNetworkReply>
#include <QTimer>

namespace signin {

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
    if (!m_finished && !m_timedOut)
        m_loop.exec(QEventLoop::ExcludeUserInputEvents);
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
