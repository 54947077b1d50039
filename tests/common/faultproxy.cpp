#include "common/faultproxy.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

struct FaultProxy::Connection {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray pending;            // the client's bytes not yet read as a request head
    bool silent = false;           // stalled: nothing more is forwarded either way
    qint64 answerBudget = -1;      // bytes of answers still forwarded before the fault, or -1
    bool resetAtBudget = false;
    bool endless = false;          // the answer is passed on in chunks, and goes on past its end
    QByteArray upstreamHead;       // of that answer, while it is being read
    qint64 bodyLeft = -1;          // of that answer's own body, once its head is read
    qint64 endlessSent = 0;
    Kind rewrite = Kind::Answer;   // OpenAfterBody or OtherEtag while the answer's head is changed
    QByteArray etag;               // OtherEtag's
    qint64 trickleRate = 0;        // bytes per second, or 0
    QByteArray trickled;           // what waits to be trickled out
    QTimer *trickleTimer = nullptr;
    int held = 0;                  // requests of it held (HoldUntil)
    qint64 flipAt = -1;            // FlipByte: the body offset of the byte to change, or -1
    QByteArray flipHead;           // ... the answer's head while it is read
    qint64 flipBodySeen = -1;      // ... the body's bytes passed on, once the head is read
};

namespace {

constexpr qint64 kEndlessLimit = 256LL * 1024 * 1024;
constexpr int kEndlessChunk = 256 * 1024;

// A piece of body in chunked transfer coding.
QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

} // namespace

FaultProxy::FaultProxy(const QString &targetHost, quint16 targetPort, QObject *parent)
    : QObject(parent), m_targetHost(targetHost), m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

void FaultProxy::accept()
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
        connect(client, &QObject::destroyed, this, [c] { delete c; });
        openUpstream(c);
        if (client->bytesAvailable() > 0)
            fromClient(c);
    }
}

// The connection to the service for a client's connection. The service closes connections idle for a
// few seconds: while a request of the client's is held, that does not close the client's, and the
// request goes out on a new one when it is let go.
void FaultProxy::openUpstream(Connection *c)
{
    auto *upstream = new QTcpSocket(c->client);
    c->upstream = upstream;
    connect(upstream, &QTcpSocket::readyRead, c->client, [this, c] { fromUpstream(c); });
    connect(upstream, &QTcpSocket::disconnected, c->client, [c, upstream] {
        if (c->held > 0 && c->upstream == upstream) {
            c->upstream = nullptr;
            upstream->deleteLater();
        } else if (c->client && !c->silent) {
            c->client->disconnectFromHost();
        }
    });
    upstream->connectToHost(m_targetHost, m_targetPort);
}

void FaultProxy::fromClient(Connection *c)
{
    if (!c->client)
        return;
    if (!c->upstream)
        openUpstream(c);
    c->pending += c->client->readAll();
    if (c->silent) {
        c->pending.clear();
        return;
    }
    int end;
    while (!c->silent && (end = c->pending.indexOf("\r\n\r\n")) >= 0) {
        const QByteArray head = c->pending.left(end + 4);
        c->pending.remove(0, end + 4);
        const QByteArray method = head.left(head.indexOf(' '));
        ++m_requests[method];
        m_heads << head;
        for (int i = int(m_held.size()) - 1; i >= 0; --i) {
            const QByteArray &releaseOn = m_held.at(i).fault.releaseOn;
            if (!releaseOn.isEmpty() && head.contains(releaseOn))
                release(i, true);
        }
        if (answeredBusy(c, method, head))
            continue;
        int match = -1;
        for (int i = 0; i < m_faults.size() && match < 0; ++i) {
            if (m_faults.at(i).method == method && head.contains(m_faults.at(i).headContains))
                match = i;
        }
        if (match < 0) {
            c->upstream->write(head);
            continue;
        }
        const Fault fault = m_faults.takeAt(match);
        switch (fault.kind) {
        case Kind::StallBeforeHead:
            c->silent = true;
            break;
        case Kind::StallAfter:
        case Kind::ResetAfter:
            c->answerBudget = fault.bytes;
            c->resetAtBudget = fault.kind == Kind::ResetAfter;
            c->upstream->write(head);
            break;
        case Kind::Answer:
            c->client->write(fault.answer);
            break;
        case Kind::EndlessBody:
            c->endless = true;
            c->upstream->write(head);
            break;
        case Kind::HoldUntil:
            hold(c, head, fault);
            break;
        case Kind::Trickle:
            c->trickleRate = qMax<qint64>(1, fault.bytes);
            c->upstream->write(head);
            break;
        case Kind::FlipByte:
            c->flipAt = fault.bytes;
            c->flipHead.clear();
            c->flipBodySeen = -1;
            c->upstream->write(head);
            break;
        case Kind::OpenAfterBody:
        case Kind::OtherEtag:
            c->rewrite = fault.kind;
            c->etag = fault.answer;
            c->upstream->write(head);
            break;
        }
    }
}

void FaultProxy::fromUpstream(Connection *c)
{
    if (!c->client || !c->upstream)
        return;
    QByteArray data = c->upstream->readAll();
    if (c->silent)
        return;
    if (c->endless) {
        passOnEndless(c, data);
        return;
    }
    if (c->rewrite != Kind::Answer && (data = rewriteHead(c, data)).isEmpty())
        return;
    if (c->flipAt >= 0)
        flip(c, data);
    if (c->trickleRate > 0) {
        trickle(c, data);
        return;
    }
    if (c->answerBudget >= 0 && data.size() >= c->answerBudget) {
        data.truncate(c->answerBudget);
        c->answerBudget = -1;
        c->client->write(data);
        if (c->resetAtBudget) {
            c->client->flush();
            c->upstream->abort();
            c->client->abort();
        } else {
            c->silent = true;
        }
        return;
    }
    if (c->answerBudget >= 0)
        c->answerBudget -= data.size();
    if (m_cutAt > 0 && m_forwarded + data.size() >= m_cutAt) {
        data.truncate(m_cutAt - m_forwarded);
        m_cutAt = 0;
        ++m_cuts;
        c->client->write(data);
        c->upstream->abort();
        c->client->disconnectFromHost();   // after the bytes above have gone out
        return;
    }
    m_forwarded += data.size();
    c->client->write(data);
}

// The service's answer with its Content-Length taken out and its body sent in chunks, which then go on
// past its end.
void FaultProxy::passOnEndless(Connection *c, const QByteArray &data)
{
    QByteArray body = data;
    if (c->bodyLeft < 0) {
        c->upstreamHead += data;
        const int end = c->upstreamHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray head;
        for (const QByteArray &line : c->upstreamHead.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                c->bodyLeft = line.mid(15).trimmed().toLongLong();
            else
                head += line.trimmed() + "\r\n";
        }
        body = c->upstreamHead.mid(end + 4);
        c->bodyLeft = qMax<qint64>(c->bodyLeft, 0);
        c->client->write(head + "Transfer-Encoding: chunked\r\n\r\n");
    }
    if (!body.isEmpty())
        c->client->write(chunk(body));
    c->bodyLeft -= body.size();
    if (c->bodyLeft <= 0 && !c->silent) {
        c->silent = true;
        pumpEndless(c);
    }
}

// The answer's head, once all of it came, with its Content-Length or ETag changed; nothing before.
QByteArray FaultProxy::rewriteHead(Connection *c, const QByteArray &data)
{
    c->upstreamHead += data;
    const int end = c->upstreamHead.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    QByteArray head;
    for (const QByteArray &raw : c->upstreamHead.left(end).split('\n')) {
        const QByteArray line = raw.trimmed();
        const QByteArray name = line.left(line.indexOf(':')).toLower();
        if (c->rewrite == Kind::OpenAfterBody && name == "content-length")
            head += "Content-Length: " + QByteArray::number(line.mid(15).trimmed().toLongLong() + 1) + "\r\n";
        else if (c->rewrite == Kind::OtherEtag && name == "etag")
            head += "ETag: " + c->etag + "\r\n";
        else
            head += line + "\r\n";
    }
    const QByteArray rest = c->upstreamHead.mid(end + 4);
    c->upstreamHead.clear();
    c->rewrite = Kind::Answer;
    return head + "\r\n" + rest;
}

// Changes the byte at flipAt of the answer's body, if it is in `data`.
void FaultProxy::flip(Connection *c, QByteArray &data)
{
    qint64 bodyStart = 0;
    if (c->flipBodySeen < 0) {
        const qsizetype before = c->flipHead.size();
        c->flipHead += data;
        const qsizetype end = c->flipHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        c->flipHead.clear();
        c->flipBodySeen = 0;
        bodyStart = end + 4 - before;
    }
    const qint64 at = c->flipAt - c->flipBodySeen + bodyStart;
    if (at >= bodyStart && at < data.size()) {
        data[at] = char(data.at(at) ^ 0x5a);
        c->flipAt = -1;
    }
    c->flipBodySeen += data.size() - bodyStart;
}

// Passes the answer on a tenth of its rate every tenth of a second.
void FaultProxy::trickle(Connection *c, const QByteArray &data)
{
    c->trickled += data;
    if (c->trickleTimer)
        return;
    c->trickleTimer = new QTimer(c->client);
    connect(c->trickleTimer, &QTimer::timeout, c->client, [c] {
        const qint64 part = qMax<qint64>(1, c->trickleRate / 10);
        c->client->write(c->trickled.left(part));
        c->trickled.remove(0, qMin<qint64>(part, c->trickled.size()));
    });
    c->trickleTimer->start(100);
}

void FaultProxy::pumpEndless(Connection *c)
{
    if (!c->client || c->client->state() != QAbstractSocket::ConnectedState || c->endlessSent >= kEndlessLimit)
        return;
    // Keeps a little ahead of the client: a chunk whenever what was written has gone out.
    if (c->client->bytesToWrite() < 4 * kEndlessChunk) {
        c->client->write(chunk(QByteArray(kEndlessChunk, 'x')));
        c->endlessSent += kEndlessChunk;
    }
    QTimer::singleShot(1, c->client, [this, c] { pumpEndless(c); });
}

bool FaultProxy::answeredBusy(Connection *c, const QByteArray &method, const QByteArray &head)
{
    for (BusyRule &b : m_busyRules) {
        if (b.rule.method != method || !head.contains(b.rule.headContains))
            continue;
        if (!b.since.isValid())
            b.since.start();
        const bool inWindow = b.rule.forMs < 0 || b.since.elapsed() < b.rule.forMs;
        if (inWindow && (b.rule.fraction >= 1.0 || b.random.generateDouble() < b.rule.fraction)) {
            c->client->write(b.rule.answer);
            ++m_busyAnswers;
            return true;
        }
    }
    return false;
}

int FaultProxy::requestsWith(const QByteArray &part) const
{
    int count = 0;
    for (const QByteArray &head : m_heads)
        count += head.contains(part) ? 1 : 0;
    return count;
}

void FaultProxy::hold(Connection *c, const QByteArray &head, const Fault &fault)
{
    const int id = ++m_holds;
    ++c->held;
    m_held << Held{id, c->client, c, head, fault};
    // The request it waits for may have come first (the head just read is the last one).
    for (qsizetype i = 0; !fault.releaseOn.isEmpty() && i + 1 < m_heads.size(); ++i) {
        if (m_heads.at(i).contains(fault.releaseOn)) {
            release(int(m_held.size()) - 1, true);
            return;
        }
    }
    QTimer::singleShot(int(fault.bytes), this, [this, id] {
        for (int i = 0; i < m_held.size(); ++i) {
            if (m_held.at(i).id == id)
                release(i, false);
        }
    });
}

void FaultProxy::release(int index, bool onSight)
{
    const Held held = m_held.takeAt(index);
    if (!held.client)   // the client closed its connection meanwhile
        return;
    Connection *c = held.connection;
    --c->held;
    ++(onSight ? m_releasedOnSight : m_releasedOnTime);
    if (!held.fault.answer.isEmpty()) {
        held.client->write(held.fault.answer);
        return;
    }
    if (!c->upstream)
        openUpstream(c);
    c->upstream->write(held.head);
}
