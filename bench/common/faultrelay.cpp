/*
 * Relays HTTP over TCP and spoils one chosen answer on the way. Each client gets its own upstream
 * socket; fromClient cuts the client's bytes into request heads and picks the one that meets the
 * fault, and fromUpstream passes, drops or rewrites the service's bytes by the mode this sets. The
 * fired flag is shared by all connections of a Worker, so a retry goes through normally even on a
 * new connection. FaultRelay owns the Worker from start() to stop().
 */
#include "bench/common/faultrelay.h"

#include "bench/common/listenerthread.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace bench {

namespace {

constexpr int kTickMs = 20;
constexpr qint64 kWindow = 256 * 1024;         // bytes on their way through one connection
constexpr qint64 kTrickleBuffer = 16 * 1024;   // the rest waits upstream (TCP flow control)

// The Content-Length lets the client see where the answer ends, so it can send its retry on the
// same connection.
QByteArray serverError()
{
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>InternalError</Code>"
                            "<Message>Server encountered an internal error. Please try again after some time.</Message></Error>";
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/xml\r\nx-ms-error-code: InternalError\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One client connection and its own connection to the target.
struct Relay {
    enum class Mode { Plain, Trickle, OpenAfterBody, Silent };
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray pending;        // the client's bytes not yet read as a request head
    Mode mode = Mode::Plain;
    QByteArray answerHead;     // OpenAfterBody: the answer's head while it is read
    qint64 bodyLeft = -1;      // OpenAfterBody: the answer's body still to pass on, once its head is read
    bool upstreamGone = false;
};

} // namespace

class FaultRelay::Worker : public ListenerThread {
public:
    Worker(const QString &host, quint16 port, const FaultPlan &plan)
        : ListenerThread(plan.lifetimeSeconds), m_host(host), m_port(port), m_plan(plan)
    {
    }

    // Atomic because hits() reads it from the caller's thread while the relay's thread counts.
    std::atomic<int> hits{0};

private:
    void accept(QTcpSocket *client) override
    {
        auto r = std::make_shared<Relay>();
        r->client = client;
        r->upstream = new QTcpSocket(client);
        // What the client has not taken yet holds the service back (TCP flow control), as without the relay.
        r->upstream->setReadBufferSize(kWindow);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, r] { fromClient(*r); });
        QObject::connect(r->upstream, &QTcpSocket::readyRead, client, [this, r] { fromUpstream(*r); });
        // A full client buffer leaves bytes unread in upstream, and readyRead does not announce
        // them again; the client's progress has to restart the copying.
        QObject::connect(client, &QTcpSocket::bytesWritten, client, [this, r] { fromUpstream(*r); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [r] {
            if (r->upstream)
                r->upstream->abort();
            if (r->client)
                r->client->deleteLater();
        });
        QObject::connect(r->upstream, &QTcpSocket::disconnected, client, [r] {
            // Bytes may still wait in upstream when the service closes; the client is then closed
            // later, once they have been passed on.
            r->upstreamGone = true;
            // A silent connection stays open whatever the service does; a trickle ends when drained.
            if (r->mode == Relay::Mode::Plain && r->client && r->upstream && r->upstream->bytesAvailable() == 0)
                r->client->disconnectFromHost();
        });
        r->upstream->connectToHost(m_host, m_port);
    }

    void fromClient(Relay &r)
    {
        if (!r.client || !r.upstream)
            return;
        // One read may bring part of a head or several heads; an unfinished one stays in pending
        // until its blank line arrives.
        r.pending += r.client->readAll();
        int end;
        while (r.mode != Relay::Mode::Silent && (end = r.pending.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = r.pending.left(end + 4);   // the storage calls send no bodies
            r.pending.remove(0, end + 4);
            // With the default match, a range of "bytes=0-1023" meets the fault and
            // "bytes=1024-2047" does not.
            if (m_fired || m_plan.kind == FaultPlan::Kind::None || !head.startsWith("GET ") || !head.contains(m_plan.match)) {
                r.upstream->write(head);
                continue;
            }
            m_fired = true;
            ++hits;
            switch (m_plan.kind) {
            case FaultPlan::Kind::None:
                break;
            case FaultPlan::Kind::ServerError:
                r.client->write(serverError());
                break;
            case FaultPlan::Kind::Trickle: {
                r.mode = Relay::Mode::Trickle;
                r.upstream->setReadBufferSize(kTrickleBuffer);
                r.upstream->write(head);
                auto *tick = new QTimer(r.client);
                QPointer<QTcpSocket> client = r.client, upstream = r.upstream;
                // At 20480 bytes a second, a tick passes 20480 * 20 / 1000 = 409 bytes. Below 50
                // bytes a second the division gives 0, hence the minimum of 1.
                const qint64 perTick = qMax<qint64>(1, m_plan.trickleBytesPerSecond * kTickMs / 1000);
                // The handlers connected in accept() keep the Relay behind r alive as long as
                // client exists, and the tick, a child of client, ends with it.
                QObject::connect(tick, &QTimer::timeout, client, [client, upstream, perTick, &r] {
                    if (!client || !upstream)
                        return;
                    if (upstream->bytesAvailable() > 0)
                        client->write(upstream->read(perTick));
                    else if (r.upstreamGone)
                        client->disconnectFromHost();
                });
                tick->start(kTickMs);
                break;
            }
            case FaultPlan::Kind::OpenAfterBody:
                r.mode = Relay::Mode::OpenAfterBody;
                r.upstream->write(head);
                break;
            }
        }
        // Later requests on a silent connection are dropped, so they neither reach the service nor
        // pile up.
        if (r.mode == Relay::Mode::Silent)
            r.pending.clear();
    }

    void fromUpstream(Relay &r)
    {
        if (!r.client || !r.upstream)
            return;
        switch (r.mode) {
        case Relay::Mode::Plain:
            // With 200 KiB still unsent to the client, at most 56 KiB more are read, which keeps
            // its write buffer within the window.
            if (r.client->bytesToWrite() < kWindow)
                r.client->write(r.upstream->read(kWindow - r.client->bytesToWrite()));
            if (r.upstreamGone && r.upstream->bytesAvailable() == 0)
                r.client->disconnectFromHost();   // after what it still holds has gone out
            return;
        case Relay::Mode::Trickle:
            return;   // the tick passes it on
        case Relay::Mode::Silent:
            r.upstream->readAll();
            return;
        case Relay::Mode::OpenAfterBody:
            break;
        }
        QByteArray body = r.upstream->readAll();
        // -1 means the head is not complete yet; it may take several reads and gathers in
        // answerHead.
        if (r.bodyLeft < 0) {
            r.answerHead += body;
            const int end = r.answerHead.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QByteArray head;
            for (const QByteArray &line : r.answerHead.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    r.bodyLeft = line.mid(15).trimmed().toLongLong();
                else
                    head += line.trimmed() + "\r\n";
            }
            // An answer without a Content-Length leaves -1, which becomes 0: no body is passed on
            // and the connection falls silent right after the head.
            r.bodyLeft = qMax<qint64>(r.bodyLeft, 0);
            body = r.answerHead.mid(end + 4);
            r.client->write(head + "\r\n");
        }
        // With a length of 1000, reads of 600 and 500 bytes pass on 600 and 400; the rest is
        // dropped and bodyLeft reaches 0.
        body.truncate(int(qMin<qint64>(body.size(), r.bodyLeft)));
        r.client->write(body);
        r.bodyLeft -= body.size();
        if (r.bodyLeft == 0)
            r.mode = Relay::Mode::Silent;
    }

    QString m_host;
    quint16 m_port;
    FaultPlan m_plan;
    bool m_fired = false;
};

FaultRelay::FaultRelay(const QString &targetHost, quint16 targetPort, const FaultPlan &plan)
    : m_targetHost(targetHost), m_targetPort(targetPort), m_plan(plan)
{
}

FaultRelay::~FaultRelay()
{
    stop();
}

bool FaultRelay::start()
{
    if (m_worker)
        return false;
    auto worker = std::make_unique<Worker>(m_targetHost, m_targetPort, m_plan);
    // The worker is stored only once it has begun, so after a failure port() stays 0 and start()
    // can be tried again.
    if (!worker->begin())
        return false;
    m_worker = std::move(worker);
    return true;
}

void FaultRelay::stop()
{
    // hits() falls back to 0 after this, so it must be read before. A later start() makes a new
    // Worker whose fault can fire again.
    if (m_worker)
        m_worker->end();
    m_worker.reset();
}

quint16 FaultRelay::port() const
{
    return m_worker ? m_worker->port() : 0;
}

int FaultRelay::hits() const
{
    return m_worker ? m_worker->hits.load() : 0;
}

} // namespace bench
