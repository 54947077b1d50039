#include "bench/common/linkproxy.h"

#include "bench/common/listenerthread.h"

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <vector>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace bench {

namespace {

// Bytes are moved in blocks of about 10 ms at the connection's rate: small enough that the head of an
// answer on a slow connection is not held back behind a long block's serialization, large enough to
// keep the proxy's own work small on a fast link.
constexpr qint64 kMinimumBlock = 8 * 1024;
constexpr qint64 kMaximumBlock = 64 * 1024;
constexpr qint64 kMinimumWindow = 256 * 1024;

// Nanoseconds that `bytes` take at `mbit` Mbit/s; 0 for no cap.
qint64 serialNs(qint64 bytes, double mbit)
{
    return mbit > 0 ? qint64(std::ceil(bytes * 8.0 * 1000.0 / mbit)) : 0;
}

struct Pipe;

// What all connections share in one direction: the link. A block enters it once its connection's own
// pacing has let it go, and the link passes blocks in that order, one after the other. (Counting a
// block against the link when it is read would queue a whole window of every slow connection on the
// link at once, so that an answer on another connection would wait behind bytes a real link would not
// have been sent yet.)
struct Link {
    struct Entry {
        qint64 leftConnectionNs = 0;
        std::weak_ptr<Pipe> pipe;
        bool operator>(const Entry &other) const { return leftConnectionNs > other.leftConnectionNs; }
    };
    qint64 freeNs = 0;   // when the link lets the next byte go
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> waiting;
};

// One direction of one connection: bytes read from `from`, each block held until its delivery time,
// then written to `to`.
struct Pipe {
    struct Block {
        QByteArray data;
        qint64 leftConnectionNs = 0;   // when the connection's pacing has let all of it go
        qint64 dueNs = -1;             // when it arrives; -1 until the link has passed it
    };
    QTcpSocket *from = nullptr;
    QTcpSocket *to = nullptr;
    std::deque<Block> queue;
    size_t passed = 0;                 // the first blocks of the queue that have their due time
    qint64 queued = 0;
    qint64 connectionFreeNs = 0;       // when this connection's pacing lets the next byte go
    Link *link = nullptr;              // shared by the direction's pipes
    std::atomic<qint64> *counter = nullptr;   // bytes delivered, when counted
    bool sourceEnded = false;
    bool sinkClosed = false;
};

} // namespace

class LinkProxy::Worker : public ListenerThread {
public:
    Worker(const QString &host, quint16 port, const LinkShape &shape)
        : ListenerThread(shape.lifetimeSeconds), m_host(host), m_port(port), m_shape(shape)
    {
        m_clock.start();
        const double mbit = shape.connectionMbitPerSecond > 0 ? shape.connectionMbitPerSecond : 10000;
        m_window = qMax<qint64>(kMinimumWindow, qint64(2 * mbit * 1e6 / 8 * shape.roundTripMs / 1000.0));
        m_block = qBound<qint64>(kMinimumBlock, qint64(mbit * 1e6 / 8 / 100), kMaximumBlock);
    }

    std::atomic<qint64> delivered{0};
    std::atomic<int> accepted{0};

private:
    qint64 now() const { return m_clock.nsecsElapsed(); }

    void accept(QTcpSocket *client) override
    {
        ++accepted;
        client->setReadBufferSize(m_window);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *upstream = new QTcpSocket(client);
        upstream->setReadBufferSize(m_window);
        auto *timer = new QTimer(client);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);

        auto up = std::make_shared<Pipe>();
        up->from = client;
        up->to = upstream;
        up->link = &m_up;
        up->connectionFreeNs = now() + qint64(m_shape.roundTripMs) * 1000000;   // the handshake's round trip
        auto down = std::make_shared<Pipe>();
        down->from = upstream;
        down->to = client;
        down->link = &m_down;
        down->counter = &delivered;

        QPointer<QTcpSocket> guard(client);
        const auto service = [this, up, down, timer, guard] {
            if (!guard)
                return;
            qint64 next = -1;
            for (const std::shared_ptr<Pipe> &p : {up, down}) {
                const qint64 due = pump(p);
                if (due >= 0 && (next < 0 || due < next))
                    next = due;
            }
            if (next >= 0) {
                const qint64 waitNs = qMax<qint64>(0, next - now());
                timer->start(int((waitNs + 999999) / 1000000));
            }
        };
        QObject::connect(timer, &QTimer::timeout, client, service);
        QObject::connect(client, &QTcpSocket::readyRead, client, service);
        QObject::connect(upstream, &QTcpSocket::readyRead, client, service);
        QObject::connect(client, &QTcpSocket::bytesWritten, client, service);
        QObject::connect(upstream, &QTcpSocket::bytesWritten, client, service);
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [down, service] {
            down->sourceEnded = true;
            service();
        });
        QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [down, service](QAbstractSocket::SocketError) {
            down->sourceEnded = true;
            service();
        });
        // The client going away ends the connection at once, bytes on their way included.
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->abort();
            client->deleteLater();
        });
        upstream->connectToHost(m_host, m_port);
        service();
    }

    // The link passes, in the order they left their connections, the blocks that have left them by `t`.
    // (A block read later leaves its connection later still, so none can come before these.)
    void passLink(Link &link, qint64 t)
    {
        while (!link.waiting.empty() && link.waiting.top().leftConnectionNs <= t) {
            const Link::Entry entry = link.waiting.top();
            link.waiting.pop();
            const std::shared_ptr<Pipe> p = entry.pipe.lock();
            if (!p || p->passed >= p->queue.size())
                continue;
            Pipe::Block &block = p->queue[p->passed++];
            link.freeNs = qMax(block.leftConnectionNs, link.freeNs) + serialNs(block.data.size(), m_shape.linkMbitPerSecond);
            block.dueNs = link.freeNs + qint64(m_shape.roundTripMs) * 500000;
        }
    }

    // Moves what is due through one pipe and reads what the window allows. Returns when it next needs
    // a turn (-1: nothing waits).
    qint64 pump(const std::shared_ptr<Pipe> &pipe)
    {
        Pipe &p = *pipe;
        if (p.sinkClosed)
            return -1;
        const qint64 t = now();
        passLink(*p.link, t);
        while (p.passed > 0 && p.queue.front().dueNs <= t) {
            const QByteArray &data = p.queue.front().data;
            p.to->write(data);
            p.queued -= data.size();
            if (p.counter)
                *p.counter += data.size();
            p.queue.pop_front();
            --p.passed;
        }
        while (p.from->isOpen() && p.queued + p.to->bytesToWrite() < m_window) {
            const qint64 room = qMin(m_block, m_window - p.queued - p.to->bytesToWrite());
            QByteArray data = p.from->read(room);
            if (data.isEmpty())
                break;
            // The connection passes bytes at its own rate, then the link at its own (passLink); the block
            // arrives half a round trip after both have passed it.
            p.connectionFreeNs = qMax(t, p.connectionFreeNs) + serialNs(data.size(), m_shape.connectionMbitPerSecond);
            p.queued += data.size();
            p.queue.push_back({std::move(data), p.connectionFreeNs, -1});
            p.link->waiting.push({p.connectionFreeNs, pipe});
        }
        passLink(*p.link, t);
        if (p.queue.empty() && p.sourceEnded && (!p.from->isOpen() || p.from->bytesAvailable() == 0)) {
            p.sinkClosed = true;
            p.to->disconnectFromHost();   // after what it still holds has gone out
            return -1;
        }
        if (p.queue.empty())
            return -1;
        // The next block arrives when the link has passed it; until then, its turn at the link comes once
        // it has left the connection.
        return p.passed > 0 ? p.queue.front().dueNs : p.queue.front().leftConnectionNs;
    }

    QString m_host;
    quint16 m_port;
    LinkShape m_shape;
    qint64 m_window = kMinimumWindow;
    qint64 m_block = kMaximumBlock;
    QElapsedTimer m_clock;
    Link m_up;
    Link m_down;
};

LinkProxy::LinkProxy(const QString &targetHost, quint16 targetPort, const LinkShape &shape)
    : m_targetHost(targetHost), m_targetPort(targetPort), m_shape(shape)
{
}

LinkProxy::~LinkProxy()
{
    stop();
}

bool LinkProxy::start()
{
    if (m_worker)
        return false;
    auto worker = std::make_unique<Worker>(m_targetHost, m_targetPort, m_shape);
    if (!worker->begin())
        return false;
    m_worker = std::move(worker);
    return true;
}

void LinkProxy::stop()
{
    if (m_worker)
        m_worker->end();
    m_worker.reset();
}

quint16 LinkProxy::port() const
{
    return m_worker ? m_worker->port() : 0;
}

QUrl LinkProxy::through(const QUrl &url) const
{
    QUrl u(url);
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(port());
    return u;
}

qint64 LinkProxy::bytesToClients() const
{
    return m_worker ? m_worker->delivered.load() : 0;
}

int LinkProxy::connectionsAccepted() const
{
    return m_worker ? m_worker->accepted.load() : 0;
}

} // namespace bench
