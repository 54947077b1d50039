#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// Sets this process's proxy variables (http_proxy, HTTPS_PROXY, all_proxy, no_proxy, ... in both cases)
// to the "NAME=value" pairs given, and unsets the others.
void setProxyVariables(const QStringList &assignments);

// An HTTP proxy on the loopback interface, as institutions run them. It tunnels CONNECT host:port and
// forwards requests in absolute form ("GET http://host:port/path"); whatever host is asked for, it
// connects to 127.0.0.1 at the port asked for, so no byte leaves the machine.
//
// requireBasic(user, password): every request without those Basic credentials in Proxy-Authorization
// is answered 407 with a Basic challenge (the connection stays open for the next try).
// refuseAll(): every request is answered 403.
class HttpProxyFake : public QObject {
    Q_OBJECT
public:
    explicit HttpProxyFake(QObject *parent = nullptr);
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:PORT", with "user:password@" when a user is given (percent-encoded).
    QString address(const QString &user = {}, const QString &password = {}) const;

    void requireBasic(const QByteArray &user, const QByteArray &password);
    void refuseAll() { m_refuse = true; }

    int requests() const { return m_requests; }        // CONNECTs and forwarded requests, answered or not
    int tunnels() const { return m_tunnels; }          // CONNECTs let through
    int forwarded() const { return m_forwarded; }      // requests in absolute form let through
    int challenges() const { return m_challenges; }    // 407s sent
    QList<QByteArray> targets() const { return m_targets; }   // "host:port" of every request let through

private:
    struct Connection;
    void accept();
    void fromClient(Connection *c);
    bool handleHead(Connection *c, QByteArray head);
    void openUpstream(Connection *c, quint16 port);

    QTcpServer m_server;
    QByteArray m_credentials;   // "Basic ..." expected, or empty
    bool m_refuse = false;
    int m_requests = 0;
    int m_tunnels = 0;
    int m_forwarded = 0;
    int m_challenges = 0;
    QList<QByteArray> m_targets;
};
