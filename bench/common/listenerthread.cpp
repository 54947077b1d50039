#include "bench/common/listenerthread.h"

#include <memory>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace bench {

namespace {

// Room for a burst of connections (a download opening 64 at once): a full queue would drop the extra
// handshakes, and the kernel would only try them again a second later.
constexpr int kBacklog = 512;

} // namespace

bool ListenerThread::begin()
{
    if (isRunning())
        return false;
    start();
    m_ready.acquire();
    if (m_listenPort == 0) {
        wait();
        return false;
    }
    return true;
}

void ListenerThread::end()
{
    quit();
    wait();
}

void ListenerThread::run()
{
    QTcpServer server;
    auto context = std::make_unique<QObject>();   // parent of the connections, which outlive their server
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            client->setParent(context.get());
            accept(client);
        }
    });
    server.setListenBacklogSize(kBacklog);
    if (server.listen(QHostAddress::LocalHost))
        m_listenPort = server.serverPort();
    m_ready.release();
    if (m_listenPort == 0)
        return;
    // (The server is the timer's context: it lives on this thread, the QThread object does not.)
    QTimer::singleShot(std::chrono::seconds(m_lifetimeSeconds), &server, [this] { quit(); });
    exec();
    server.close();
}

} // namespace bench
