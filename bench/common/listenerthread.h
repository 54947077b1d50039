#pragma once

#include <atomic>
#include <QSemaphore>
#include <QThread>

class QTcpSocket;

namespace bench {

// A TCP server on 127.0.0.1 with a thread of its own, which serves until end() or until its lifetime
// is over, so that it keeps going while its owner blocks or waits for a child process. What happens to
// each connection is the subclass's accept(). Its owner calls end() before destroying it.
class ListenerThread : public QThread {
public:
    explicit ListenerThread(int lifetimeSeconds) : m_lifetimeSeconds(lifetimeSeconds) {}

    bool begin();   // starts the thread and waits until it listens; false when it could not
    void end();     // closes every connection and ends the thread
    quint16 port() const { return m_listenPort; }

protected:
    // On the thread, for each new connection; the socket is already a child of an object that lives
    // on the thread and goes with every connection still open at the end.
    virtual void accept(QTcpSocket *client) = 0;

private:
    void run() override;

    int m_lifetimeSeconds;
    std::atomic<quint16> m_listenPort{0};
    QSemaphore m_ready;
};

} // namespace bench
