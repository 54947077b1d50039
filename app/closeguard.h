#pragma once

#include <functional>
#include <QObject>

class QWidget;

namespace vellora {

// Asks before the main window closes while a transfer runs: "Stop and close" pauses it (so that what
// is kept is what a Pause keeps: the partial files, and for a folder by the tool its log) and closes
// once its worker has ended; "Keep downloading" leaves the window open and the transfer running.
class CloseGuard : public QObject {
public:
    // `pause` presses Pause for the running transfer. Watches `window`, which must outlive it.
    CloseGuard(QWidget *window, std::function<void()> pause, int waitLimitMs = 60000);

    // The question; true: stop and close. A message box by default (tests answer it themselves).
    void setQuestion(std::function<bool(QWidget *)> ask) { m_ask = std::move(ask); }
    static bool askStopAndClose(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    std::function<void()> m_pause;
    std::function<bool(QWidget *)> m_ask;
    int m_waitLimitMs;
    bool m_closing = false;
};

} // namespace vellora
