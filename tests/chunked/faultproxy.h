#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

// A TCP forwarder on the loopback interface in front of a test service, which can break one
// connection in the middle of an answer: once the bytes sent back to clients reach cutAfter(), the
// connection that carries them gets the bytes up to that point and is then closed.
class FaultProxy : public QObject {
    Q_OBJECT
public:
    FaultProxy(const QString &targetHost, quint16 targetPort, QObject *parent = nullptr);
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // Counting starts now; 0 or less forwards everything.
    void cutAfter(qint64 bytes)
    {
        m_cutAt = bytes;
        m_forwarded = 0;
    }
    int cuts() const { return m_cuts; }

private:
    void accept();

    QTcpServer m_server;
    QString m_targetHost;
    quint16 m_targetPort;
    qint64 m_cutAt = 0;
    qint64 m_forwarded = 0;
    int m_cuts = 0;
};
