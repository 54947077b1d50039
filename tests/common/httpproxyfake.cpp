#include "common/httpproxyfake.h"

#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

struct HttpProxyFake::Connection {
    enum class Mode { Heads, Tunnel, Forward };
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    Mode mode = Mode::Heads;
    QByteArray pending;      // the client's bytes not yet read as a request head
    QByteArray toUpstream;   // what waits for the upstream connection
    qint64 bodyLeft = 0;     // of a forwarded request's body
    bool upstreamReady = false;
    // Keeps the reply to a CONNECT single: 200 or 502, whichever outcome comes first.
    bool tunnelAnswered = false;
};

namespace {

// Names match in any case and the first match wins. An absent header gives an empty value, which
// for Content-Length converts to 0.
QByteArray headerValue(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

void setProxyVariables(const QStringList &assignments)
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    for (const QString &assignment : assignments) {
        // The split is at the first '=', so a value may contain more of them.
        const int eq = assignment.indexOf(QLatin1Char('='));
        qputenv(assignment.left(eq).toLatin1().constData(), assignment.mid(eq + 1).toLocal8Bit());
    }
}

HttpProxyFake::HttpProxyFake(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpProxyFake::accept);
}

QString HttpProxyFake::address(const QString &user, const QString &password) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    return url.toString(QUrl::FullyEncoded);
}

void HttpProxyFake::requireBasic(const QByteArray &user, const QByteArray &password)
{
    // Holds the whole expected header value, so one comparison suffices: user "a" with password
    // "b" gives "Basic YTpi".
    m_credentials = "Basic " + (user + ':' + password).toBase64();
}

void HttpProxyFake::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *c = new Connection;
        c->client = client;
        connect(client, &QTcpSocket::readyRead, client, [this, c] { fromClient(c); });
        connect(client, &QTcpSocket::disconnected, client, [c] {
            if (c->upstream)
                c->upstream->abort();
            if (c->client)
                c->client->deleteLater();
        });
        // The client socket decides how long the Connection lives: disconnecting schedules the
        // socket's deletion, and its destruction frees c. The slots on either socket use the
        // client as context, so they end with it.
        connect(client, &QObject::destroyed, this, [c] { delete c; });
        // Bytes that came before readyRead was connected would raise no signal of their own, so
        // they are read here.
        if (client->bytesAvailable() > 0)
            fromClient(c);
    }
}

void HttpProxyFake::fromClient(Connection *c)
{
    c->pending += c->client->readAll();
    const auto send = [c](const QByteArray &bytes) {
        if (c->upstreamReady)
            c->upstream->write(bytes);
        else
            c->toUpstream += bytes;
    };
    // One read may hold part of a head, or a head, its body and the next request. The loop
    // therefore goes on until the bytes run out, a head is incomplete or handleHead has closed the
    // client.
    while (!c->pending.isEmpty()) {
        if (c->mode == Connection::Mode::Tunnel) {
            send(c->pending);
            c->pending.clear();
            return;
        }
        // Body bytes must be counted off before looking for a head, or they would be parsed as a
        // request. With bodyLeft 10 and 4 bytes pending, 4 are sent and 6 stay due.
        if (c->bodyLeft > 0) {
            const QByteArray part = c->pending.left(c->bodyLeft);
            c->pending.remove(0, part.size());
            c->bodyLeft -= part.size();
            send(part);
            continue;
        }
        const int end = c->pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = c->pending.left(end + 4);
        c->pending.remove(0, end + 4);
        if (!handleHead(c, head))
            return;
    }
}

bool HttpProxyFake::handleHead(Connection *c, QByteArray head)
{
    QList<QByteArray> lines = head.trimmed().split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QList<QByteArray> request = lines.value(0).split(' ');
    const QByteArray method = request.value(0);
    const QByteArray target = request.value(1);
    ++m_requests;

    // Refusal comes before the credentials check, so even a request with the right credentials
    // gets 403.
    if (m_refuse) {
        c->client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        c->client->disconnectFromHost();
        return false;
    }
    if (!m_credentials.isEmpty() && headerValue(lines, "Proxy-Authorization") != m_credentials) {
        ++m_challenges;
        c->client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"vellora-test\"\r\nContent-Length: 0\r\n\r\n");
        return true;
    }

    if (method == "CONNECT") {
        // The last colon is taken, so "[::1]:443" also yields port 443. The host is only recorded
        // in m_targets.
        const int colon = target.lastIndexOf(':');
        const quint16 port = quint16(target.mid(colon + 1).toUInt());
        ++m_tunnels;
        m_targets << target;
        // The mode is set before connecting, since the connected and error slots test it, and
        // bytes already sent behind the CONNECT are then queued as tunnel data.
        c->mode = Connection::Mode::Tunnel;
        openUpstream(c, port);
        return true;
    }
    const QUrl url(QString::fromLatin1(target));
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        c->client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        c->client->disconnectFromHost();
        return false;
    }
    ++m_forwarded;
    const quint16 port = quint16(url.port(80));
    m_targets << url.host().toLatin1() + ':' + QByteArray::number(port);
    c->mode = Connection::Mode::Forward;
    QByteArray origin = url.path(QUrl::FullyEncoded).toLatin1();
    if (origin.isEmpty())
        origin = "/";
    if (url.hasQuery())
        origin += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray rewritten = method + ' ' + origin + ' ' + request.value(2) + "\r\n";
    for (int i = 1; i < lines.size(); ++i) {
        // Headers meant for the proxy, Proxy-Authorization among them, stop here and don't reach
        // the service.
        if (lines[i].isEmpty() || lines[i].toLower().startsWith("proxy-"))
            continue;
        rewritten += lines[i] + "\r\n";
    }
    rewritten += "\r\n";
    c->bodyLeft = headerValue(lines, "Content-Length").toLongLong();
    if (!c->upstream)
        openUpstream(c, port);
    if (c->upstreamReady)
        c->upstream->write(rewritten);
    else
        c->toUpstream += rewritten;
    return true;
}

void HttpProxyFake::openUpstream(Connection *c, quint16 port)
{
    // As a child of the client socket, the upstream socket is deleted along with it.
    auto *upstream = new QTcpSocket(c->client);
    c->upstream = upstream;
    connect(upstream, &QTcpSocket::connected, c->client, [c, upstream] {
        c->upstreamReady = true;
        if (c->mode == Connection::Mode::Tunnel && !c->tunnelAnswered) {
            c->tunnelAnswered = true;
            c->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        }
        // Queued bytes go out in the order they came; from here on upstreamReady makes later ones
        // go straight to the socket.
        upstream->write(c->toUpstream);
        c->toUpstream.clear();
    });
    connect(upstream, &QTcpSocket::readyRead, c->client, [c, upstream] { c->client->write(upstream->readAll()); });
    // disconnectFromHost still sends what is waiting in the client's buffer, so the end of an
    // answer isn't lost when the service closes first.
    connect(upstream, &QTcpSocket::disconnected, c->client, [c] {
        if (c->client)
            c->client->disconnectFromHost();
    });
    connect(upstream, &QTcpSocket::errorOccurred, c->client, [c](QAbstractSocket::SocketError) {
        if (c->mode == Connection::Mode::Tunnel && !c->tunnelAnswered && c->client) {
            c->tunnelAnswered = true;
            c->client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            c->client->disconnectFromHost();
        }
    });
    upstream->connectToHost(QHostAddress::LocalHost, port);
}
