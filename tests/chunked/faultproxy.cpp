/*
 * Pairs each accepted client with an upstream socket of its own and relays bytes both ways.
 * Answers are counted over all connections together, and the connection that reaches the limit is
 * cut there. When either side closes, the other is closed too.
 */
#include "faultproxy.h"

#include <QPointer>
#include <QTcpSocket>

FaultProxy::FaultProxy(const QString &targetHost, quint16 targetPort, QObject *parent)
    : QObject(parent), m_targetHost(targetHost), m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

void FaultProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // As a child of the client, the upstream socket is deleted with it.
        auto *upstream = new QTcpSocket(client);
        QPointer<QTcpSocket> c(client);
        QPointer<QTcpSocket> u(upstream);
        connect(client, &QTcpSocket::readyRead, upstream, [c, u] {
            if (c && u)
                u->write(c->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, c, u] {
            if (!c || !u)
                return;
            QByteArray data = u->readAll();
            // With a limit of 100 and 70 bytes forwarded, a block of 50 is shortened to 30.
            // Clearing the limit lets later connections, such as a retry, run whole.
            if (m_cutAt > 0 && m_forwarded + data.size() >= m_cutAt) {
                data.truncate(m_cutAt - m_forwarded);
                m_cutAt = 0;
                ++m_cuts;
                c->write(data);
                u->abort();
                c->disconnectFromHost();   // after the bytes above have gone out
                return;
            }
            m_forwarded += data.size();
            c->write(data);
        });
        connect(client, &QTcpSocket::disconnected, client, [c, u] {
            if (u)
                u->abort();
            if (c)
                c->deleteLater();
        });
        connect(upstream, &QTcpSocket::disconnected, client, [c] {
            if (c)
                c->disconnectFromHost();
        });
        upstream->connectToHost(m_targetHost, m_targetPort);
        // Passes on what arrived before readyRead was connected. It must follow connectToHost(),
        // which opens the socket for buffered writes.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    }
}
