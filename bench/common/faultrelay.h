#pragma once

#include <atomic>
#include <memory>
#include <QByteArray>
#include <QString>

namespace bench {

// What the relay does to the one answer it meets: the answer to the first GET whose head contains
// `match` (by default the range that starts at byte 0, the file's first piece).
//   None           nothing: every byte is passed on as it comes (the clean run through the same chain)
//   ServerError    that request gets a 500 InternalError at once and never reaches the service
//   Trickle        that answer, and whatever follows on its connection, is passed on at
//                  `trickleBytesPerSecond`
//   OpenAfterBody  that answer is passed on whole but without its Content-Length, and its connection then
//                  stays open and silent: the body is complete, the answer never ends
struct FaultPlan {
    enum class Kind { None, ServerError, Trickle, OpenAfterBody };
    Kind kind = Kind::None;
    QByteArray match = "bytes=0-";
    qint64 trickleBytesPerSecond = 20 * 1024;
    int lifetimeSeconds = 900;   // the relay closes everything and stops accepting after this
};

// A TCP relay on 127.0.0.1 in front of an HTTP service (or of a bench::LinkProxy) that commits one fault
// of `plan` and is otherwise transparent. It runs on a thread of its own, so it goes on while the caller
// waits for a child process; destroying it closes every connection.
//
//     bench::FaultRelay relay(QStringLiteral("127.0.0.1"), servicePort, {bench::FaultPlan::Kind::Trickle});
//     if (!relay.start()) ...;     // listening on 127.0.0.1:relay.port()
class FaultRelay {
public:
    FaultRelay(const QString &targetHost, quint16 targetPort, const FaultPlan &plan);
    ~FaultRelay();
    FaultRelay(const FaultRelay &) = delete;
    FaultRelay &operator=(const FaultRelay &) = delete;

    bool start();   // false when listening failed or the relay already runs
    void stop();
    quint16 port() const;
    int hits() const;   // requests that met the fault (0 or 1)

    class Worker;

private:
    QString m_targetHost;
    quint16 m_targetPort;
    FaultPlan m_plan;
    std::unique_ptr<Worker> m_worker;
};

} // namespace bench
