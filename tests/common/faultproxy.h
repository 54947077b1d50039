#pragma once

#include <vector>
#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// A TCP forwarder on the loopback interface in front of a test service, which misbehaves on request.
//
// cutAfter(n): once the bytes sent back to clients reach n, the connection that carries them gets the
// bytes up to that point and is then closed.
//
// inject(fault): the next request whose method matches meets the fault instead of a plain answer:
//   StallBeforeHead   the request is swallowed; the connection stays open and silent
//   StallAfter        the answer is forwarded up to `bytes` bytes, then nothing more (open, silent)
//   ResetAfter        the answer is forwarded up to `bytes` bytes, then both connections are dropped
//   Answer            `answer` (raw HTTP) is sent instead of asking the service
//   EndlessBody       the service's answer is passed on with its body in chunks, which go on past
//                     its end without end, until the client goes away or 256 MiB more have been sent
//   HoldUntil         the request waits until a request's head contains `releaseOn` (not at all when
//                     one did before it), or until `bytes` milliseconds have passed (only the time,
//                     when releaseOn is empty); then it goes on, or `answer` is sent instead when
//                     there is one
//   Trickle           the answer is forwarded at `bytes` bytes per second
//   OpenAfterBody     the answer's Content-Length is raised by one: all its bytes come, but it never
//                     ends and its connection stays open
//   OtherEtag         the answer's ETag is replaced by `answer` (a service that ignores If-Match)
//   FlipByte          the answer's body byte at offset `bytes` is changed on the way, its length kept
//                     (a faulty network card or middlebox); inject it again for each answer to change
// A fault with `headContains` set only meets requests whose heads contain it.
//
// busy(rule): a service that is throttled. Requests whose method matches and whose heads contain
// `headContains` are answered `answer` (by default 503 Server Busy) for `forMs` milliseconds from the
// first of them (-1: for ever), each with the probability `fraction`; the others go to the service.
// Requests are told apart by their heads (the storage calls send no bodies).
class FaultProxy : public QObject {
    Q_OBJECT
public:
    enum class Kind { StallBeforeHead, StallAfter, ResetAfter, Answer, EndlessBody, HoldUntil, Trickle, OpenAfterBody, OtherEtag,
                      FlipByte };
    struct Fault {
        Kind kind = Kind::Answer;
        QByteArray method = "GET";
        qint64 bytes = 0;
        QByteArray answer;
        QByteArray headContains;
        QByteArray releaseOn;
    };

    struct Busy {
        QByteArray method = "GET";
        QByteArray headContains;
        qint64 forMs = -1;
        double fraction = 1.0;
        quint32 seed = 1;
        QByteArray answer = "HTTP/1.1 503 Server Busy\r\nx-ms-error-code: ServerBusy\r\nContent-Length: 0\r\n\r\n";
    };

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
    // Bytes of answers sent back to clients since the start or the last cutAfter().
    qint64 forwarded() const { return m_forwarded; }

    void inject(const Fault &fault) { m_faults << fault; }
    void busy(const Busy &rule) { m_busyRules.push_back({rule, {}, QRandomGenerator(rule.seed)}); }
    int busyAnswers() const { return m_busyAnswers; }
    int pendingFaults() const { return int(m_faults.size()); }
    int requests(const QByteArray &method) const { return m_requests.value(method); }
    // Requests whose heads contained `part`.
    int requestsWith(const QByteArray &part) const;
    // Held requests let go because the request they waited for came, and because their time was up.
    int releasedOnSight() const { return m_releasedOnSight; }
    int releasedOnTime() const { return m_releasedOnTime; }

private:
    struct Connection;
    void accept();
    void openUpstream(Connection *c);
    void fromClient(Connection *c);
    void fromUpstream(Connection *c);
    void passOnEndless(Connection *c, const QByteArray &data);
    void pumpEndless(Connection *c);
    QByteArray rewriteHead(Connection *c, const QByteArray &data);
    void trickle(Connection *c, const QByteArray &data);
    void flip(Connection *c, QByteArray &data);
    void hold(Connection *c, const QByteArray &head, const Fault &fault);
    void release(int index, bool onSight);
    bool answeredBusy(Connection *c, const QByteArray &method, const QByteArray &head);

    QTcpServer m_server;
    QString m_targetHost;
    quint16 m_targetPort;
    qint64 m_cutAt = 0;
    qint64 m_forwarded = 0;
    int m_cuts = 0;
    QList<Fault> m_faults;
    struct BusyRule {
        Busy rule;
        QElapsedTimer since;   // from the first request it met
        QRandomGenerator random;
    };
    std::vector<BusyRule> m_busyRules;
    int m_busyAnswers = 0;
    QHash<QByteArray, int> m_requests;
    QList<QByteArray> m_heads;
    struct Held {
        int id;
        QPointer<QTcpSocket> client;   // while it is there, so is its Connection
        Connection *connection;
        QByteArray head;
        Fault fault;
    };
    QList<Held> m_held;
    int m_holds = 0;
    int m_releasedOnSight = 0;
    int m_releasedOnTime = 0;
};
