/*
 * Runs the blob client against an Azurite server: properties, byte ranges, conditional reads,
 * refusals, error texts and listings. initTestCase uploads the blobs that later tests read and
 * keeps the bytes of "data.bin" in m_data, so that downloads can be compared with them. Tests of
 * single blobs turn a signed link into a client of their own through clientFor, so they share the
 * container but no client. Failing calls are checked through the StorageError they throw, and
 * cleanupTestCase deletes the shared container.
 */
#include <thread>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtTest/QTest>

#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "storage/blobclient.h"
#include "storage/storageerror.h"

using storage::BlobClient;
using storage::StorageError;
using testsupport::Md5;

namespace {

// A link that does not parse ends the test with an exception, so the result is dereferenced only
// after the check and callers get a client they can use at once.
BlobClient clientFor(const QString &link)
{
    const auto parsed = storage::parseBlobLink(link);
    if (!parsed)
        throw std::runtime_error("not a blob link: " + link.toStdString());
    return BlobClient(*parsed);
}

// Returns everything after "sig=" (four characters) to the end of the link, still percent-encoded.
// That is the bare signature only while "sig" is the last query parameter.
QString sigOf(const QString &link)
{
    return link.mid(link.indexOf(QLatin1String("sig=")) + 4);
}

} // namespace

class TestBlobClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void properties_data();
    void properties();
    void ranges_data();
    void ranges();
    void rangeAcrossStoredBlocks();
    void ifMatch();
    void storedCompressionIsNotUndone();
    void workerThread();
    void refused_data();
    void refused();
    void unreachableHost();
    void escapesOfTheLinkStayInErrorTexts();
    void listing();

private:
    // Created in initTestCase. The data functions build links with it too, which works because Qt
    // Test calls them after initTestCase.
    std::unique_ptr<testsupport::SharedKeyClient> m_azurite;
    QString m_container;
    QByteArray m_data;   // "data.bin"
};

void TestBlobClient::initTestCase()
{
    testsupport::useQuickRetries();
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    m_azurite = std::make_unique<testsupport::SharedKeyClient>(endpoint);
    // The random number keeps runs apart, so blobs left by an earlier run cannot change what this
    // one finds.
    m_container = QStringLiteral("blobclient-%1").arg(QRandomGenerator::global()->generate());
    // 3145745 bytes, which is no multiple of 1 MiB: reading in steps of 1 MiB ends with a short
    // piece of 17 bytes. testBytes must give the same bytes for the same size, since other tests
    // call it again to get their expected data.
    m_data = testsupport::testBytes(3 * 1024 * 1024 + 17);
    // QFAIL turns an exception from the uploads into a failure with its text, and Qt Test then
    // runs none of the test functions, which would only fail for want of the blobs.
    try {
        m_azurite->createContainer(m_container);
        m_azurite->uploadBlob(m_container, "data.bin", m_data);
        m_azurite->uploadBlob(m_container, "no md5.bin", testsupport::testBytes(1000), Md5::None);
        // The name has a folder separator, a non-ASCII letter, a space, a plus and a percent sign,
        // so it reaches the right blob only if link and upload encode it alike.
        m_azurite->uploadBlob(m_container, QString::fromUtf8("set/café +1%.txt"), "hello");
        m_azurite->uploadBlob(m_container, "empty.txt", {});
        m_azurite->uploadBlob(m_container, "wrong md5.bin", "hello", Md5::Wrong);
        m_azurite->uploadBlob(m_container, "blocks.bin", testsupport::testBytes(40 * 1024 * 1024 + 3));
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
}

void TestBlobClient::cleanupTestCase()
{
    // Qt Test calls this even after initTestCase has failed, when there may be no client yet.
    if (m_azurite)
        m_azurite->deleteContainer(m_container);
}

void TestBlobClient::properties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("md5");
    QTest::newRow("with Content-MD5") << "data.bin" << qint64(3 * 1024 * 1024 + 17)
                                      << QCryptographicHash::hash(testsupport::testBytes(3 * 1024 * 1024 + 17), QCryptographicHash::Md5);
    // An empty array stands for "no MD5 stored"; the client must not fill the gap with a hash of
    // its own.
    QTest::newRow("without Content-MD5") << "no md5.bin" << qint64(1000) << QByteArray();
    QTest::newRow("encoded name") << QString::fromUtf8("set/café +1%.txt") << qint64(5)
                                  << QCryptographicHash::hash("hello", QCryptographicHash::Md5);
    // The blob holds the 5 bytes "hello", but the expected hash is that of "hellowrong". The row
    // passes only if the client hands on the stored value instead of hashing the content or
    // rejecting the mismatch.
    QTest::newRow("stored MD5 of other bytes") << "wrong md5.bin" << qint64(5)
                                               << QCryptographicHash::hash("hellowrong", QCryptographicHash::Md5);
    QTest::newRow("uploaded in blocks") << "blocks.bin" << qint64(40 * 1024 * 1024 + 3)
                                        << QCryptographicHash::hash(testsupport::testBytes(40 * 1024 * 1024 + 3), QCryptographicHash::Md5);
    QTest::newRow("zero length") << "empty.txt" << qint64(0) << QCryptographicHash::hash("", QCryptographicHash::Md5);
}

void TestBlobClient::properties()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QByteArray, md5);
    BlobClient client = clientFor(m_azurite->blobLink(m_container, name));
    const storage::BlobProperties p = client.getProperties();
    QCOMPARE(p.size, size);
    // Compared as hex so that a mismatch prints readable digests.
    QCOMPARE(p.contentMd5.toHex(), md5.toHex());
    // The quotes belong to the ETag and must be kept, because ifMatch passes the value back
    // unchanged as the condition of a read.
    QVERIFY(p.etag.startsWith('"'));
}

// "expected" is the number of bytes between the offset and the end of the blob, capped at the
// length. With n = 3145745, "over the end" asks for 1024 bytes from n - 10 and gets 10.
void TestBlobClient::ranges_data()
{
    const qint64 n = 3 * 1024 * 1024 + 17;
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("start") << qint64(0) << qint64(1024 * 1024) << qint64(1024 * 1024);
    QTest::newRow("middle") << qint64(1234567) << qint64(1000) << qint64(1000);
    QTest::newRow("end") << n - 17 << qint64(17) << qint64(17);
    QTest::newRow("over the end") << n - 10 << qint64(1024) << qint64(10);
    QTest::newRow("whole") << qint64(0) << n << n;
    QTest::newRow("one byte") << n - 1 << qint64(1) << qint64(1);
    // A range that starts at the end or beyond it must give an empty array, not an exception. A
    // caller that reads until nothing comes back relies on this.
    QTest::newRow("at the end") << n << qint64(100) << qint64(0);
    QTest::newRow("past the end") << n + 5000 << qint64(100) << qint64(0);
    // HTTP byte ranges name their first and last byte, so a length of zero has no form there and
    // needs its own handling.
    QTest::newRow("empty range") << qint64(10) << qint64(0) << qint64(0);
}

void TestBlobClient::ranges()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(qint64, expected);
    BlobClient client = clientFor(m_azurite->blobLink(m_container, "data.bin"));
    const QByteArray got = client.getRange(offset, length);
    QCOMPARE(got.size(), expected);
    // For offsets past the end mid() gives an empty array as well, so the same comparison serves
    // the rows that expect nothing.
    QVERIFY(got == m_data.mid(offset, expected));
}

void TestBlobClient::rangeAcrossStoredBlocks()
{
    const QByteArray data = testsupport::testBytes(40 * 1024 * 1024 + 3);
    BlobClient client = clientFor(m_azurite->blobLink(m_container, "blocks.bin"));
    const qint64 chunk = 20 * 1024 * 1024;
    QByteArray all;
    // Three reads, at 0, 20 MiB and 40 MiB. The last asks for 20 MiB and gets the 3 bytes left, so
    // the pieces join up only if a short final range is returned as it is.
    for (qint64 off = 0; off < data.size(); off += chunk)
        all += client.getRange(off, chunk);
    QVERIFY(all == data);
}

void TestBlobClient::ifMatch()
{
    BlobClient client = clientFor(m_azurite->blobLink(m_container, "data.bin"));
    const QByteArray etag = client.getProperties().etag;
    // With the current ETag the condition holds and the read goes through; this shows that the 412
    // below comes from the ETag and not from sending a condition at all.
    QCOMPARE(client.getRange(0, 10, etag), m_data.left(10));
    try {
        client.getRange(0, 10, "\"0x8DDDDDDDDDDDDDD\"");
        // QFAIL records the failure and returns from the function. It does not throw, so the
        // handler below cannot swallow it.
        QFAIL("a changed blob was read");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), 412);
        QCOMPARE(e.errorCode(), QStringLiteral("ConditionNotMet"));
    }
}

void TestBlobClient::storedCompressionIsNotUndone()
{
    // A blob stored with Content-Encoding gzip must come back as the stored bytes, not inflated.
    const QByteArray gz = QByteArray::fromBase64("H4sIAAAAAAAAA8tIzcnJBwCGphA2BQAAAA==");   // gzip of "hello"
    m_azurite->uploadBlob(m_container, "hello.gz", gz, Md5::Correct, "gzip");
    BlobClient client = clientFor(m_azurite->blobLink(m_container, "hello.gz"));
    QCOMPARE(client.getProperties().size, qint64(gz.size()));
    // 1024 is more than the blob holds, so one call returns all of it. Hex keeps the binary data
    // readable if the comparison fails.
    QCOMPARE(client.getRange(0, 1024).toHex(), gz.toHex());
}

void TestBlobClient::workerThread()
{
    // The chunked downloader calls from its worker thread, which runs no event loop of its own.
    const QString link = m_azurite->blobLink(m_container, "data.bin");
    QByteArray got;
    QString error;
    // An exception that left the thread function would end the whole process, so its text is
    // carried out in "error". The client is made inside the thread, so that whatever it sets up
    // for the network belongs to the thread that uses it.
    std::thread worker([&] {
        try {
            BlobClient client = clientFor(link);
            for (qint64 off = 0; off < m_data.size(); off += 1024 * 1024)
                got += client.getRange(off, 1024 * 1024);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    });
    // "got" and "error" are written by the worker without a lock and may be read only after the
    // join.
    worker.join();
    QCOMPARE(error, QString());
    QVERIFY(got == m_data);
}

void TestBlobClient::refused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QTest::newRow("expired SAS") << m_azurite->blobLink(m_container, "data.bin", "r", past) << 403 << "AuthorizationFailure";
    // The signature is valid here but grants writing only, hence a different error code from the
    // expired and forged links.
    QTest::newRow("no read permission") << m_azurite->blobLink(m_container, "data.bin", "w") << 403
                                        << "AuthorizationPermissionMismatch";
    // The permissions are part of what was signed. Changing "sp=r" to "sp=rw" afterwards leaves
    // the old signature in place, which no longer fits.
    QString forged = m_azurite->blobLink(m_container, "data.bin");
    forged.replace(QLatin1String("sp=r"), QLatin1String("sp=rw"));
    QTest::newRow("forged SAS") << forged << 403 << "AuthorizationFailure";
    // Inserting the name before the "?" turns a container link into a blob link with the same SAS.
    // That SAS covers the whole container, so the request is authorized and fails only because the
    // blob is missing.
    QTest::newRow("no such blob") << m_azurite->containerLink(m_container).replace("?", "/missing.bin?") << 404 << "BlobNotFound";
    QTest::newRow("no such container") << m_azurite->blobLink("nocontainer", "x.bin") << 404 << "ContainerNotFound";
}

void TestBlobClient::refused()
{
    QFETCH(QString, link);
    QFETCH(int, status);
    QFETCH(QString, code);
    BlobClient client = clientFor(link);
    // The properties call and the range read must report the same refusal in the same way, so both
    // run against each link.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                client.getProperties();
            else
                client.getRange(0, 100);
            QFAIL("a refused request succeeded");
        } catch (const StorageError &e) {
            QCOMPARE(e.httpStatus(), status);
            QCOMPARE(e.errorCode(), code);
            QVERIFY2(e.text().contains(QString::number(status)) && e.text().contains(code), qPrintable(e.text()));
            // Whoever has the signature can use the link, so it must not reach an error text that
            // may end up in a log.
            QVERIFY2(!e.text().contains(sigOf(link)), qPrintable(e.text()));
        }
    }
}

void TestBlobClient::unreachableHost()
{
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString sig = QStringLiteral("c2VjcmV0c2lnbmF0dXJl%3D");
    // The signature goes in last: its "%3D" would look like placeholder %3 to a later arg() call.
    BlobClient client = clientFor(QStringLiteral("http://127.0.0.1:%1/devstoreaccount1/c/b.bin?sv=2022-11-02&sig=%2").arg(port).arg(sig));
    try {
        client.getProperties();
        QFAIL("a request to a closed port succeeded");
    } catch (const StorageError &e) {
        // Status 0 means that no HTTP answer arrived.
        QCOMPARE(e.httpStatus(), 0);
        QVERIFY2(e.text().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(e.text()));
        // The second check also catches a signature that was shortened or decoded before it got
        // into the text.
        QVERIFY2(!e.text().contains(sig) && !e.text().contains(QLatin1String("c2VjcmV0")), qPrintable(e.text()));
    }
}

// A link's escapes ("%0A", "%2F") look like placeholders to a formatting step that comes after them.
void TestBlobClient::escapesOfTheLinkStayInErrorTexts()
{
    // In the second name "%2F" could be taken for placeholder 2, and "%251" is an encoded "%1"
    // that must not be decoded on the way. The texts have to show both names exactly as the link
    // has them.
    for (const QString name : {QStringLiteral("da%0Ata/f64.bin"), QStringLiteral("sets%2Fa%2F%251.bin")}) {
        BlobClient client = clientFor(m_azurite->containerLink(m_container).replace("?", "/" + name + "?"));
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    client.getProperties();
                else
                    client.getRange(5, 10);
                QFAIL("a request for a missing blob succeeded");
            } catch (const StorageError &e) {
                const QString status = QStringLiteral("HTTP %1").arg(e.httpStatus());
                QVERIFY2(e.httpStatus() >= 400 && e.text().contains(status), qPrintable(e.text()));
                // The range is given with its last byte included: offset 5 and length 10 end at 5
                // + 10 - 1 = 14.
                QVERIFY2(e.text().contains(QLatin1Char('/') + name + (call == 0 ? QString() : QStringLiteral(" (bytes 5 to 14)"))),
                         qPrintable(e.text()));
            }
        }
    }
}

void TestBlobClient::listing()
{
    // A container of its own, because the counts and positions below hold only if no other test
    // adds blobs.
    const QString container = m_container + "-list";
    m_azurite->createContainer(container);
    m_azurite->createFolderMarker(container, "a");
    // File i is i bytes long, so each size in the expected text also proves which blob it belongs
    // to.
    for (int i = 0; i < 7; ++i)
        m_azurite->uploadBlob(container, QStringLiteral("a/f%1.txt").arg(i), QByteArray(i, 'x'));
    m_azurite->uploadBlob(container, "b/", {});
    m_azurite->uploadBlob(container, "top.txt", "top");

    // Three pages of three: every page is read, in the service's order.
    const QUrl link(m_azurite->containerLink(container) .replace("?", "/a?"));
    // The marker "a" and its seven files make eight items, so a page size of 3 takes pages of 3, 3
    // and 2.
    const auto all = storage::listBlobs(link, container, "a", 3);
    QStringList names;
    for (const auto &item : all)
        names << item.name + (item.isFolderMarker ? "=dir" : "") + ":" + QString::number(item.size);
    QCOMPARE(names.join(' '), QStringLiteral("a=dir:0 a/f0.txt:0 a/f1.txt:1 a/f2.txt:2 a/f3.txt:3 a/f4.txt:4 a/f5.txt:5 a/f6.txt:6"));

    const auto whole = storage::listBlobs(QUrl(m_azurite->containerLink(container)), container, "");
    // Eight items under "a", then "b/" at index 8 and "top.txt" at index 9.
    QCOMPARE(whole.size(), 10);
    QVERIFY(whole.at(8).isFolderMarker);    // "b/", zero length
    QCOMPARE(whole.at(8).name, QStringLiteral("b/"));
    QVERIFY(!whole.at(9).isFolderMarker);

    try {
        storage::listBlobs(QUrl(m_azurite->containerLink(container, "rl", QDateTime::currentDateTimeUtc().addSecs(-60))),
                           container, "");
        QFAIL("an expired listing succeeded");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), 403);
    }
    m_azurite->deleteContainer(container);
}

// Creates a QCoreApplication without any GUI. The moc include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBlobClient)
#include "tst_blobclient.moc"
