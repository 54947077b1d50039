#pragma once

#include <atomic>
#include <memory>
#include <QString>
#include <QUrl>

namespace bench {

// The shape of an emulated wide-area link.
struct LinkShape {
    int roundTripMs = 40;                 // added to every round trip (half each way), and once more before a
                                          // new connection's first byte goes out (its handshake)
    double connectionMbitPerSecond = 100; // cap of each TCP connection, each direction; 0: no cap
    double linkMbitPerSecond = 800;       // cap of all connections together, each direction; 0: no cap
    int lifetimeSeconds = 900;            // the proxy closes everything and stops accepting after this
};

// A TCP forwarder on 127.0.0.1 that behaves like a wide-area link in front of a loopback service: every
// byte is delayed by half the round trip in its direction, each connection is paced to its own rate and
// all connections share the link's rate. Bytes are read from a side only while fewer than a window's
// worth are on their way (about the bandwidth-delay product of one connection), so a slow reader holds
// the sender back as TCP would. Bytes move in blocks of about 10 ms at the connection's rate, so an
// answer's head is not held behind a long block on a slow connection. Up to 512 connections may arrive at
// once. Not modelled: loss, slow start, TLS. `bench_chunked --check-link` measures what it gives.
//
//     bench::LinkProxy proxy(QStringLiteral("127.0.0.1"), azuritePort, bench::LinkShape{});
//     if (!proxy.start()) ...;                     // listening on 127.0.0.1:proxy.port()
//     QUrl viaLink = proxy.through(blobUrl);       // the same URL with the proxy's host and port
//
// The proxy runs on a thread of its own, so it keeps forwarding while the caller blocks or waits for a
// child process. Destroying it (or stop()) closes every connection and ends the thread.
class LinkProxy {
public:
    LinkProxy(const QString &targetHost, quint16 targetPort, const LinkShape &shape = {});
    ~LinkProxy();
    LinkProxy(const LinkProxy &) = delete;
    LinkProxy &operator=(const LinkProxy &) = delete;

    // Starts listening on a free port of 127.0.0.1; false when that failed or the proxy already runs.
    bool start();
    void stop();
    quint16 port() const;
    // `url` with its scheme kept and its host and port replaced by the proxy's.
    QUrl through(const QUrl &url) const;

    // Counters since start(): bytes delivered to clients and connections accepted.
    qint64 bytesToClients() const;
    int connectionsAccepted() const;

    class Worker;

private:
    QString m_targetHost;
    quint16 m_targetPort;
    LinkShape m_shape;
    std::unique_ptr<Worker> m_worker;
};

} // namespace bench
