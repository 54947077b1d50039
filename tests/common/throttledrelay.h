#pragma once

#include <memory>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

// A loopback TCP relay to a local service that passes the service's answers on at a limited total rate
// (all connections together), on a thread of its own. Links that name the relay's port instead of the service's make a transfer last long
// enough to be paused in the middle, however fast the machine is.
class ThrottledRelay {
public:
    ThrottledRelay(quint16 targetPort, qint64 bytesPerSecond)
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context, [this, targetPort, bytesPerSecond] { listen(targetPort, bytesPerSecond); },
            Qt::BlockingQueuedConnection);
    }
    ~ThrottledRelay()
    {
        QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ThrottledRelay(const ThrottledRelay &) = delete;
    ThrottledRelay &operator=(const ThrottledRelay &) = delete;

    quint16 port() const { return m_port; }

private:
    static constexpr int kTickMs = 20;

    void listen(quint16 targetPort, qint64 bytesPerSecond)
    {
        auto *server = new QTcpServer(m_context);
        server->listen(QHostAddress::LocalHost, 0);
        m_port = server->serverPort();
        // What may still be passed on in this tick, shared by every connection (all on this thread).
        auto budget = std::make_shared<qint64>(0);
        auto *refill = new QTimer(m_context);
        QObject::connect(refill, &QTimer::timeout, m_context,
                         [budget, bytesPerSecond] { *budget = bytesPerSecond * kTickMs / 1000; });
        refill->start(kTickMs);
        QObject::connect(server, &QTcpServer::newConnection, m_context, [=] {
            while (QTcpSocket *client = server->nextPendingConnection())
                relay(client, targetPort, budget);
        });
    }

    static void relay(QTcpSocket *client, quint16 targetPort, const std::shared_ptr<qint64> &budget)
    {
        auto *upstream = new QTcpSocket(client);
        upstream->setReadBufferSize(256 * 1024);   // the rest waits in the service (TCP flow control)
        auto *tick = new QTimer(client);
        auto forwardRequest = [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        };
        QObject::connect(upstream, &QTcpSocket::connected, client, forwardRequest);
        QObject::connect(client, &QTcpSocket::readyRead, client, forwardRequest);
        QObject::connect(tick, &QTimer::timeout, client, [=] {
            if (upstream->bytesAvailable() > 0) {
                const QByteArray answer = upstream->read(*budget);
                *budget -= answer.size();
                client->write(answer);
            } else if (upstream->state() == QAbstractSocket::UnconnectedState) {
                client->disconnectFromHost();
            }
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->abort();
            client->deleteLater();
        });
        upstream->connectToHost(QHostAddress::LocalHost, targetPort);
        tick->start(kTickMs);
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    quint16 m_port = 0;
};
