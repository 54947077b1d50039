#include "piecefake.h"

#include <memory>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 kLargestRangeMd5 = 4 * 1024 * 1024;

} // namespace

PieceFake::PieceFake(const QByteArray &blob, QObject *parent) : QObject(parent), m_blob(blob)
{
    connect(&m_server, &QTcpServer::newConnection, this, &PieceFake::accept);
}

bool PieceFake::listen()
{
    m_clock.start();
    return m_server.listen(QHostAddress::LocalHost);
}

QString PieceFake::link() const
{
    return QStringLiteral("http://127.0.0.1:%1/data/sets/piece%20test.bin?sv=2022-11-02&sr=b&sp=r&sig=fake").arg(m_server.serverPort());
}

int PieceFake::attemptsAt(qint64 first) const
{
    int n = 0;
    for (const Request &r : m_requests)
        n += r.first == first ? 1 : 0;
    return n;
}

void PieceFake::releaseHeld()
{
    const auto held = m_held;
    m_held.clear();
    for (const auto &h : held) {
        if (h.first)
            answer(h.first, h.second);
    }
}

void PieceFake::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setProperty("connection", m_connections++);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (socket->property("pending").toBool())
                ++m_abandoned;
            socket->deleteLater();
        });
    }
}

void PieceFake::serve(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray verb = lines.value(0).split(' ').value(0);
        QByteArray range;
        bool rangeMd5 = false;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("x-ms-range:"))
                range = line.mid(11).trimmed();
            if (line.toLower().startsWith("x-ms-range-get-content-md5:"))
                rangeMd5 = line.mid(27).trimmed().toLower() == "true";
        }
        const auto common = [this](const QByteArray &etag, const QByteArray &md5) {
            return "Content-MD5: " + md5.toBase64() + "\r\nETag: "
                   + (etag.isEmpty() ? blobEtag() : etag) + "\r\nLast-Modified: Tue, 15 Dec 2026 08:00:00 GMT\r\n";
        };
        const QByteArray blobMd5 = QCryptographicHash::hash(m_blob, QCryptographicHash::Md5);
        if (verb == "HEAD") {
            const int status = propertiesStatus ? propertiesStatus(m_heads) : 200;
            ++m_heads;
            if (status != 200)
                answer(socket, "HTTP/1.1 " + QByteArray::number(status) + " Refused by the test\r\nContent-Length: 0\r\n\r\n");
            else
                answer(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_blob.size()) + "\r\n" + common({}, blobMd5) + "\r\n");
            continue;
        }
        static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
        const auto m = rangePattern.match(QString::fromLatin1(range));
        if (verb != "GET" || !m.hasMatch()
            || (rangeMd5 && m.captured(2).toLongLong() - m.captured(1).toLongLong() + 1 > kLargestRangeMd5)) {
            answer(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        Request request;
        request.first = m.captured(1).toLongLong();
        request.last = qMin<qint64>(m.captured(2).toLongLong(), m_blob.size() - 1);
        request.atMs = m_clock.elapsed();
        request.attempt = attemptsAt(request.first) + 1;
        request.index = m_requests.size();
        request.connection = socket->property("connection").toInt();
        request.rangeMd5 = rangeMd5;
        m_requests << request;
        const Plan p = plan ? plan(request) : Plan{};
        QByteArray response;
        if (p.status != 206) {
            response = "HTTP/1.1 " + QByteArray::number(p.status) + " Refused by the test\r\nx-ms-error-code: TestRefusal\r\n"
                       "Content-Length: 0\r\n\r\n";
        } else {
            QByteArray body = m_blob.mid(request.first, request.last - request.first + 1);
            // Without the header the service sends the range no MD5 of its own (the blob's goes with it).
            const QByteArray md5 = rangeMd5 ? QCryptographicHash::hash(body, QCryptographicHash::Md5) : blobMd5;
            if (p.flipAt >= 0 && p.flipAt < body.size())
                body[p.flipAt] = char(body.at(p.flipAt) ^ 0x5a);
            response = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + QByteArray::number(body.size() + (p.neverEnds ? 1 : 0))
                       + "\r\nContent-Range: bytes " + QByteArray::number(request.first) + "-" + QByteArray::number(request.last)
                       + "/" + QByteArray::number(m_blob.size()) + "\r\n" + common(p.etag, md5) + "\r\n" + body;
        }
        socket->setProperty("pending", true);
        if (p.cutAfter >= 0) {
            answer(socket, response.left(response.indexOf("\r\n\r\n") + 4 + p.cutAfter));
            socket->disconnectFromHost();
            return;
        }
        if (p.trickle > 0) {
            const qsizetype headEnd = response.indexOf("\r\n\r\n") + 4;
            answer(socket, response.left(headEnd));
            auto *timer = new QTimer(socket);
            auto rest = std::make_shared<QByteArray>(response.mid(headEnd));
            connect(timer, &QTimer::timeout, socket, [socket, timer, rest, part = p.trickle] {
                socket->write(rest->left(part));
                rest->remove(0, qMin<qsizetype>(part, rest->size()));
                if (rest->isEmpty())
                    timer->stop();
            });
            timer->start(50);
        } else if (p.hold) {
            m_held.append({QPointer<QTcpSocket>(socket), response});
        } else if (p.delayMs > 0) {
            QPointer<QTcpSocket> s(socket);
            QTimer::singleShot(p.delayMs, this, [this, s, response] {
                if (s)
                    answer(s, response);
            });
        } else {
            answer(socket, response);
        }
    }
    socket->setProperty("buffer", buffer);
}

void PieceFake::answer(QTcpSocket *socket, const QByteArray &response)
{
    socket->setProperty("pending", false);
    socket->write(response);
}
