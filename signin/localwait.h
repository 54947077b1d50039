#pragma once

#include <chrono>
#include <QEventLoop>

class QNetworkReply;

namespace signin {

// A local event loop for blocking calls on the UI thread. Timers, sockets, posted events and painting run;
// mouse, keyboard and other input to the program's windows is held off, so no handler is re-entered. Only a
// modal window, such as a worker's warning box raised meanwhile, takes input, so that it can be answered.
// Closing a window is not input here: closing the main window during a wait quits the program, which ends
// the wait.
// The wait ends when finish() is called, when the time is up, or when the application quits.
class LocalWait {
public:
    enum class End { Finished, TimedOut, Quit };

    void finish();
    // timeout <= 0: no time limit.
    End run(std::chrono::milliseconds timeout);

private:
    QEventLoop m_loop;
    bool m_finished = false;
    bool m_timedOut = false;
};

// Waits for the reply to finish; on a time-out or quit the reply is aborted. Returns how the wait ended.
LocalWait::End waitForReply(QNetworkReply *reply, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

} // namespace signin
