#pragma once

#include <algorithm>
#include <memory>
#include <vector>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

// A loopback TCP relay to a local service that passes the service's answers on at a limited total rate
// (all connections together, in equal shares), on a thread of its own. Links that name the relay's port instead of the service's make a transfer last long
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

    // One relayed connection: the client's socket and the one to the service (a child of the first).
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
    };

    void listen(quint16 targetPort, qint64 bytesPerSecond)
    {
        auto *server = new QTcpServer(m_context);
        server->listen(QHostAddress::LocalHost, 0);
        m_port = server->serverPort();
        auto pairs = std::make_shared<std::vector<Pair>>();
        auto *tick = new QTimer(m_context);
        QObject::connect(tick, &QTimer::timeout, m_context,
                         [pairs, bytesPerSecond] { pass(*pairs, bytesPerSecond * kTickMs / 1000); });
        tick->start(kTickMs);
        QObject::connect(server, &QTcpServer::newConnection, m_context, [=] {
            while (QTcpSocket *client = server->nextPendingConnection())
                pairs->push_back(relay(client, targetPort));
        });
    }

    // One tick's bytes, shared in equal parts by the connections whose answers wait (what one of them
    // leaves goes to the others): no connection starves while the others take the whole rate.
    static void pass(std::vector<Pair> &pairs, qint64 budget)
    {
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair &p) { return !p.client || !p.upstream; }),
                    pairs.end());
        std::vector<Pair *> waiting;
        for (Pair &p : pairs) {
            if (p.upstream->bytesAvailable() > 0)
                waiting.push_back(&p);
            else if (p.upstream->state() == QAbstractSocket::UnconnectedState)
                p.client->disconnectFromHost();
        }
        while (budget > 0 && !waiting.empty()) {
            const qint64 share = qMax<qint64>(1, budget / qint64(waiting.size()));
            std::vector<Pair *> more;
            for (Pair *p : waiting) {
                if (budget <= 0)
                    break;
                const QByteArray answer = p->upstream->read(qMin(share, budget));
                budget -= answer.size();
                p->client->write(answer);
                if (p->upstream->bytesAvailable() > 0)
                    more.push_back(p);
            }
            waiting.swap(more);
        }
    }

    static Pair relay(QTcpSocket *client, quint16 targetPort)
    {
        auto *upstream = new QTcpSocket(client);
        upstream->setReadBufferSize(256 * 1024);   // the rest waits in the service (TCP flow control)
        auto forwardRequest = [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        };
        QObject::connect(upstream, &QTcpSocket::connected, client, forwardRequest);
        QObject::connect(client, &QTcpSocket::readyRead, client, forwardRequest);
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->abort();
            client->deleteLater();
        });
        upstream->connectToHost(QHostAddress::LocalHost, targetPort);
        return {client, upstream};
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    quint16 m_port = 0;
};
