#include <QtTest/QTest>

#include "storage/storageerror.h"

class TestRedaction : public QObject {
    Q_OBJECT
private slots:
    void redact_data();
    void redact();
    void storageErrorIsRedacted();
};

void TestRedaction::redact_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("link") << "https://a.blob.core.windows.net/data/x?sv=2022-11-02&sig=abc%2Bdef%3D&se=2030"
                          << "https://a.blob.core.windows.net/data/x?sv=2022-11-02&sig=REDACTED&se=2030";
    QTest::newRow("first key") << "see https://h/c?sig=abc" << "see https://h/c?sig=REDACTED";
    QTest::newRow("upper case") << "x?SIG=abc&sp=r" << "x?SIG=REDACTED&sp=r";
    QTest::newRow("in a sentence") << "Error transferring https://h/c/b?sv=1&sig=q+w/e= - server replied: Forbidden"
                                   << "Error transferring https://h/c/b?sv=1&sig=REDACTED - server replied: Forbidden";
    QTest::newRow("quoted") << "url \"https://h/c?sig=abc\"" << "url \"https://h/c?sig=REDACTED\"";
    QTest::newRow("percent-encoded link") << "u=https%3A%2F%2Fh%2Fc%3Fsv%3D1%26sig%3Dab%252Bc%26se%3D2"
                                          << "u=https%3A%2F%2Fh%2Fc%3Fsv%3D1%26sig%3DREDACTED%26se%3D2";
    QTest::newRow("bearer") << "Authorization: Bearer abc.def-ghi_jkl" << "Authorization: Bearer REDACTED";
    QTest::newRow("jwt") << "token eyJhbGciOiJIUzI1NiJ9.eyJvaWQiOiJ4In0.c2lnbmF0dXJl here" << "token REDACTED here";
    QTest::newRow("look-alikes stay") << "design=1&signal=2&xsig=3" << "design=1&signal=2&xsig=3";
    QTest::newRow("proxy password") << "INFO: Proxy detected: https://h:443 -> http://alice:s3cret@127.0.0.1:3128"
                                    << "INFO: Proxy detected: https://h:443 -> http://alice:REDACTED@127.0.0.1:3128";
    QTest::newRow("encoded proxy password") << "proxyconnect tcp: socks5://a%40b:p%3As%2F@proxy:1080: refused"
                                            << "proxyconnect tcp: socks5://a%40b:REDACTED@proxy:1080: refused";
    QTest::newRow("ports and @ in paths stay") << "https://h:443/c/b@x.bin and http://p:3128/"
                                               << "https://h:443/c/b@x.bin and http://p:3128/";
    QTest::newRow("nothing secret") << "HTTP 404, BlobNotFound" << "HTTP 404, BlobNotFound";
}

void TestRedaction::redact()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(storage::redactSecrets(text), expected);
}

void TestRedaction::storageErrorIsRedacted()
{
    const storage::StorageError e(QStringLiteral("failed: https://h/c?sig=topsecret with Bearer eyJa.eyJb.c"), 403, "X");
    QVERIFY(!e.text().contains(QLatin1String("topsecret")));
    QVERIFY(!e.text().contains(QLatin1String("eyJ")));
    QCOMPARE(e.httpStatus(), 403);
    QCOMPARE(e.errorCode(), QStringLiteral("X"));
}

QTEST_GUILESS_MAIN(TestRedaction)
#include "tst_redaction.moc"
