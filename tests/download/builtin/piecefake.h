#pragma once

#include <functional>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// A Blob endpoint for one blob on 127.0.0.1 that answers Get Blob Properties and ranged Get Blob (with
// the range's MD5 when asked for, for ranges of at most 4 MiB, and 400 for a larger one, as the service does), and
// lets a test decide, for each range request, whether it is answered at once, after a delay, with an
// error status, or held until released. It runs on the thread that made it (the engine's waits serve
// it). Records every range request.
class PieceFake : public QObject {
    Q_OBJECT
public:
    struct Plan {
        int delayMs = 0;     // answer after this long
        int status = 206;    // another status answers with that status and no body
        bool hold = false;   // answer only when releaseHeld() is called
        qint64 cutAfter = -1;   // send only this many bytes of the body, then close the connection
        qint64 trickle = 0;     // send the body this many bytes at a time, one part every 50 ms
        bool neverEnds = false; // claim one byte more than the body has: the answer never ends, and
                                // the connection stays open
        QByteArray etag;        // the answer's ETag in place of the blob's (a service ignoring If-Match)
        qint64 flipAt = -1;     // the body's byte at this offset is changed on the way (its length and
                                // the range's MD5 stay those of the blob's own bytes)
    };
    struct Request {
        qint64 first = 0;
        qint64 last = 0;
        qint64 atMs = 0;     // since listen()
        int attempt = 1;     // how many requests for this first byte so far, this one included
        int index = 0;       // place among all range requests, from 0
        int connection = 0;  // which connection carried it, by the order they were accepted, from 0
        bool rangeMd5 = false;   // it asked for the range's MD5
    };

    explicit PieceFake(const QByteArray &blob, QObject *parent = nullptr);
    bool listen();
    QString link() const;   // the blob's link with a (fake) SAS

    // Decides each range request; the default answers at once.
    std::function<Plan(const Request &)> plan;
    // The status of the n-th Get Blob Properties (from 0); the default answers every one with 200.
    std::function<int(int)> propertiesStatus;
    static QByteArray blobEtag() { return "\"0x8D0000000000001\""; }

    const QList<Request> &requests() const { return m_requests; }
    int attemptsAt(qint64 first) const;
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    int held() const { return m_held.size(); }
    int heads() const { return m_heads; }   // Get Blob Properties answered so far
    int connections() const { return m_connections; }   // accepted so far
    void releaseHeld();
    // Requests whose connection the client closed before the answer went out.
    int abandoned() const { return m_abandoned; }

private:
    void accept();
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &response);

    QTcpServer m_server;
    QByteArray m_blob;
    QElapsedTimer m_clock;
    QList<Request> m_requests;
    int m_heads = 0;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_held;
    int m_abandoned = 0;
    int m_connections = 0;
};
