// The blob client against answers a real service rarely gives: a scripted HTTP server on loopback.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include "storage/blobclient.h"
#include "storage/storageerror.h"

using storage::StorageError;

namespace {

// Answers each request with the next scripted reply (raw HTTP); counts connections and keeps the
// requests' heads. A reply ending in "\n\n<close>" is sent and the connection closed.
class ScriptedServer : public QObject {
public:
    QStringList replies;
    QList<QByteArray> requests;
    int connections = 0;

    ScriptedServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }
    QString link(const QString &path = QStringLiteral("/c/b.bin")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2?sv=2022-11-02&sig=c2VjcmV0%3D").arg(m_server.serverPort()).arg(path);
    }

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        int end;
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            requests << buffer.left(end);
            buffer.remove(0, end + 4);
            QString reply = replies.isEmpty() ? QStringLiteral("HTTP/1.1 500 No script\r\nContent-Length: 0\r\n\r\n")
                                              : replies.takeFirst();
            const bool close = reply.endsWith(QLatin1String("<close>"));
            if (close)
                reply.chop(7);
            s->write(reply.toLatin1());
            if (close) {
                s->flush();
                s->disconnectFromHost();
            }
        }
    }
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

QString properties(qint64 size)
{
    return QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: %1\r\nETag: \"0x1\"\r\n"
                          "Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==\r\n\r\n").arg(size);
}

} // namespace

class TestAnswers : public QObject {
    Q_OBJECT
private slots:
    void connectionIsKeptAlive();
    void requestHeaders();
    void largeBlobSize();
    void badAnswers_data();
    void badAnswers();
};

void TestAnswers::connectionIsKeptAlive()
{
    ScriptedServer server;
    for (int i = 0; i < 5; ++i)
        server.replies << properties(10);
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(client.getProperties().size, qint64(10));
    QCOMPARE(server.connections, 1);
}

void TestAnswers::requestHeaders()
{
    ScriptedServer server;
    server.replies << QStringLiteral("HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\nContent-Range: bytes 100-103/5000\r\n\r\nabcd");
    storage::BlobClient client(*storage::parseBlobLink(server.link("/c/a%20b.bin")));
    QCOMPARE(client.getRange(100, 4, "\"0x1\""), QByteArray("abcd"));
    const QByteArray head = server.requests.value(0);
    QVERIFY2(head.startsWith("GET /c/a%20b.bin?sv=2022-11-02&sig=c2VjcmV0%3D HTTP/1.1"), head.constData());
    const QByteArray lower = head.toLower();
    QVERIFY2(lower.contains("\r\nx-ms-version: 2025-11-05"), head.constData());
    QVERIFY2(lower.contains("\r\nx-ms-range: bytes=100-103"), head.constData());
    QVERIFY2(lower.contains("\r\nif-match: \"0x1\""), head.constData());
    QVERIFY2(lower.contains("\r\naccept-encoding: identity"), head.constData());
}

void TestAnswers::largeBlobSize()
{
    ScriptedServer server;
    server.replies << properties(5LL * 1024 * 1024 * 1024 * 1024);   // 5 TiB
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    const storage::BlobProperties p = client.getProperties();
    QCOMPARE(p.size, 5LL * 1024 * 1024 * 1024 * 1024);
    QCOMPARE(p.contentMd5.toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

void TestAnswers::badAnswers_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status");
    QTest::newRow("body cut short") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/100\r\n\r\nabc<close>" << 0;
    QTest::newRow("other bytes than asked") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\nContent-Range: bytes 4-7/100\r\n\r\nabcd" << 0;
    QTest::newRow("no Content-Range") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n\r\nabcd" << 0;
    QTest::newRow("redirect") << "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2/x\r\nContent-Length: 0\r\n\r\n" << 302;
    QTest::newRow("error without a body") << "HTTP/1.1 503 Server Busy\r\nx-ms-error-code: ServerBusy\r\nContent-Length: 0\r\n\r\n" << 503;
    QTest::newRow("error with broken XML") << "HTTP/1.1 500 Oops\r\nContent-Type: application/xml\r\nContent-Length: 12\r\n\r\n<Error><Code" << 500;
    QTest::newRow("connection dropped") << "<close>" << 0;   // (the network layer retries once on its own)
}

void TestAnswers::badAnswers()
{
    QFETCH(QString, reply);
    QFETCH(int, status);
    ScriptedServer server;
    server.replies << reply << reply;
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    try {
        client.getRange(0, 4);
        QFAIL("a bad answer was taken");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), status);
        QVERIFY2(!e.text().contains(QLatin1String("c2VjcmV0")), qPrintable(e.text()));
    }
}

QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
