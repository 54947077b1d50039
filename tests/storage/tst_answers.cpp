// The blob client against answers a real service rarely gives: a scripted HTTP server on loopback.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <limits>
#include <QElapsedTimer>

#include "storage/blobclient.h"
#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

using storage::StorageError;

namespace {

// Answers each request with the next scripted reply (raw HTTP); counts connections and keeps the
// requests' heads. A reply ending in "<close>" is sent and the connection closed; one ending in
// "<stall>" is sent and the connection then left open without another byte.
class ScriptedServer : public QObject {
public:
    // Taken from the front, one for each request. Once the list is empty the server answers 500,
    // so a request too many gets an error status instead of waiting for a reply.
    QStringList replies;
    QList<QByteArray> requests;
    int connections = 0;

    // The server lives in the test's own thread, so its slots run only while that thread processes
    // events, which has to happen while a client call waits for its answer.
    ScriptedServer()
    {
        // No port is given, so the system picks a free one and link() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is drained.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }
    QString link(const QString &path = QStringLiteral("/c/b.bin")) const
    {
        // The part of the signature before %3D is what badAnswers() and retries() search for in
        // error texts, so the three must change together.
        return QStringLiteral("http://127.0.0.1:%1%2?sv=2022-11-02&sig=c2VjcmV0%3D").arg(m_server.serverPort()).arg(path);
    }

private:
    // A head may arrive in pieces, so bytes are gathered per socket until the blank line that ends
    // it. Request bodies are not expected: bytes after the blank line count as the start of the
    // next head.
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
            // Both markers are seven characters long, which is why one chop(7) serves either. A
            // reply that is only "<close>" becomes empty, so the client sees the connection end
            // without a byte.
            const bool close = reply.endsWith(QLatin1String("<close>"));
            if (close || reply.endsWith(QLatin1String("<stall>")))
                reply.chop(7);
            // Latin-1 gives one byte per character, so the lengths written in the scripts match
            // what is sent.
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

// Claims a body of the given size but sends none, as in the answer to a HEAD request. This lets
// tests claim terabytes at no cost.
QString properties(qint64 size)
{
    return QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: %1\r\nETag: \"0x1\"\r\n"
                          "Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==\r\n\r\n").arg(size);
}

} // namespace

class TestAnswers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void connectionIsKeptAlive();
    void requestHeaders();
    void largeBlobSize();
    void badAnswers_data();
    void badAnswers();
    void retries_data();
    void retries();
    void retryAfterIsHonoured();
    void hugeClaimedSize();
};

namespace {

constexpr int kAttempts = 3;

// The range starts at 0, so this fits only a request from offset 0: "abcd" gives length 4 and
// "bytes 0-3/100". An empty body would give a malformed range.
QString rangeAnswer(const QByteArray &body)
{
    return QStringLiteral("HTTP/1.1 206 Partial Content\r\nContent-Length: %1\r\nContent-Range: bytes 0-%2/100\r\n\r\n")
               .arg(body.size()).arg(body.size() - 1) + QString::fromLatin1(body);
}

} // namespace

// Qt Test runs this before the other tests, whose clients are built without a policy of their own.
// The short stall timeout keeps the "<stall>" rows quick, and the longest delay stays above the
// one second that retryAfterIsHonoured() asks for.
void TestAnswers::initTestCase()
{
    storage::RetryPolicy quick;
    quick.attempts = kAttempts;
    quick.stallTimeout = std::chrono::milliseconds(300);
    quick.busyPatience = std::chrono::milliseconds(0);
    quick.firstDelay = std::chrono::milliseconds(1);
    quick.longestDelay = std::chrono::milliseconds(2000);
    storage::RetryPolicy::setStandard(quick);
}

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
    // Offset 100 and length 4 become the inclusive range 100-103, and the third argument travels
    // as If-Match.
    QCOMPARE(client.getRange(100, 4, "\"0x1\""), QByteArray("abcd"));
    const QByteArray head = server.requests.value(0);
    QVERIFY2(head.startsWith("GET /c/a%20b.bin?sv=2022-11-02&sig=c2VjcmV0%3D HTTP/1.1"), head.constData());
    // Header names are case-insensitive, so they are compared in lower case, while the path and
    // signature above are checked exactly. The leading line break ties each match to the start of
    // a header line.
    const QByteArray lower = head.toLower();
    QVERIFY2(lower.contains("\r\nx-ms-version: 2025-11-05"), head.constData());
    QVERIFY2(lower.contains("\r\nx-ms-range: bytes=100-103"), head.constData());
    QVERIFY2(lower.contains("\r\nif-match: \"0x1\""), head.constData());
    QVERIFY2(lower.contains("\r\naccept-encoding: identity"), head.constData());
}

void TestAnswers::largeBlobSize()
{
    ScriptedServer server;
    // The LL suffix keeps the product in 64 bits; the size is far beyond what 32 bits can hold.
    server.replies << properties(5LL * 1024 * 1024 * 1024 * 1024);   // 5 TiB
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    const storage::BlobProperties p = client.getProperties();
    QCOMPARE(p.size, 5LL * 1024 * 1024 * 1024 * 1024);
    QCOMPARE(p.contentMd5.toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

// A status of 0 marks answers that fail for their content or a broken connection, even where the
// status line said 206. Otherwise the reply's own status must reach the caller.
void TestAnswers::badAnswers_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status");
    QTest::newRow("body cut short") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/100\r\n\r\nabc<close>" << 0;
    // The length is right but the place is wrong: badAnswers() asks for bytes 0-3, so a check of
    // the length alone would let this through.
    QTest::newRow("other bytes than asked") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\nContent-Range: bytes 4-7/100\r\n\r\nabcd" << 0;
    QTest::newRow("no Content-Range") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n\r\nabcd" << 0;
    // Expecting 302 itself shows that the redirect is reported and not followed.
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
    // Each attempt may cost two requests when the network layer resends, so three attempts need up
    // to six replies. With fewer, the server's own 500 could replace the expected status.
    for (int i = 0; i < 2 * kAttempts; ++i)
        server.replies << reply;
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    try {
        client.getRange(0, 4);
        QFAIL("a bad answer was taken");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), status);
        QVERIFY2(!e.text().contains(QLatin1String("c2VjcmV0")), qPrintable(e.text()));
    }
}

// Transient failures are tried again (only the failed request), final ones are not; an answer longer
// than the range is refused at once, whatever it claims.
void TestAnswers::retries_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("requests");   // requests made in all (the network layer may add one of its own)
    QTest::addColumn<bool>("succeeds");  // the second answer (the range) is taken
    const auto status = [](int code) {
        return QStringLiteral("HTTP/1.1 %1 Status\r\nContent-Length: 0\r\n\r\n").arg(code);
    };
    for (int code : {408, 429, 500, 502, 503, 504})
        QTest::addRow("%d is tried again", code) << status(code) << 2 << true;
    for (int code : {400, 403, 404, 409, 412, 401})
        QTest::addRow("%d fails at once", code) << status(code) << 1 << false;
    QTest::newRow("no head at all (stall)") << "<stall>" << 2 << true;
    // Two of four bytes arrive before the stall. Since retries() expects exactly "abcd", the
    // partial "ab" must be dropped before the second answer is read.
    QTest::newRow("stall mid-body") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\nContent-Range: bytes 0-3/100\r\n\r\nab<stall>" << 2 << true;
    QTest::newRow("reset mid-body") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\nContent-Range: bytes 0-3/100\r\n\r\nab<close>" << 2 << true;
    QTest::newRow("claims a longer body") << "HTTP/1.1 206 Partial Content\r\nContent-Length: 9000000000\r\nContent-Range: bytes 0-3/100\r\n\r\nabcd<stall>" << 1 << false;
    // Chunked answers state no length, so the excess shows only as data arrives: hex 100000
    // announces 1 MiB where 4 bytes were asked, and the closing chunk never comes.
    QTest::newRow("endless chunked body")
        << QStringLiteral("HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes 0-3/100\r\n\r\n100000\r\n")
               + QString(0x100000, QLatin1Char('x')) + QStringLiteral("<stall>")
        << 1 << false;
}

void TestAnswers::retries()
{
    QFETCH(QString, first);
    QFETCH(int, requests);
    QFETCH(bool, succeeds);
    ScriptedServer server;
    // The second good answer is a spare for a request the network layer resends by itself.
    server.replies << first << rangeAnswer("abcd") << rangeAnswer("abcd");
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    try {
        QCOMPARE(client.getRange(0, 4), QByteArray("abcd"));
        QVERIFY2(succeeds, "a failure that should end the call was tried again");
    } catch (const StorageError &e) {
        QVERIFY2(!succeeds, qPrintable(e.text()));
        QVERIFY2(!e.text().contains(QLatin1String("c2VjcmV0")), qPrintable(e.text()));
    }
    // Rows that succeed may show one extra request, so 2 or 3 pass. Rows that fail must show
    // exactly one, which proves that nothing was tried again.
    QVERIFY2(server.requests.size() == requests || (succeeds && server.requests.size() == requests + 1),
             qPrintable(QString::number(server.requests.size())));
}

void TestAnswers::retryAfterIsHonoured()
{
    ScriptedServer server;
    server.replies << QStringLiteral("HTTP/1.1 503 Server Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n")
                   << properties(10);
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.getProperties().size, qint64(10));
    // The policy's first delay is 1 ms, so a wait near one second can only come from Retry-After.
    // The bound of 900 ms leaves room for timer inaccuracy.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
}

void TestAnswers::hugeClaimedSize()
{
    ScriptedServer server;
    // The number still fits a qint64, so it is refused for its size and not as unreadable text.
    // The single request shows that this refusal is final.
    server.replies << properties(std::numeric_limits<qint64>::max() - 1);
    storage::BlobClient client(*storage::parseBlobLink(server.link()));
    QVERIFY_THROWS_EXCEPTION(StorageError, client.getProperties());
    QCOMPARE(server.requests.size(), 1);
}

QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
