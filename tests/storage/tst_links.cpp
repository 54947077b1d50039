#include <QtTest/QTest>

#include "storage/links.h"
#include "storage/sasvalidity.h"

using storage::parseBlobLink;
using storage::parseContainerLink;

class TestLinks : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void keepsTheSignatureAsGiven();
    void validity_data();
    void validity();
};

namespace {
const QString kHost = QStringLiteral("https://acc.blob.core.windows.net");
const QString kSas = QStringLiteral("?sp=rl&se=2030-01-01T00:00:00Z&sv=2022-11-02&sr=c&sig=abc%2Bdef%3D");
} // namespace

void TestLinks::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isContainer");
    QTest::addColumn<QString>("containerPath");
    QTest::addColumn<bool>("isBlob");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("blobName");

    QTest::newRow("container") << kHost + "/data" + kSas << true << "data" << false << "" << "";
    QTest::newRow("container, trailing /") << kHost + "/data/" + kSas << true << "data" << false << "" << "";
    QTest::newRow("account only") << kHost + "/" + kSas << false << "" << false << "" << "";
    QTest::newRow("account, no path") << kHost + kSas << false << "" << false << "" << "";
    QTest::newRow("folder") << kHost + "/data/set1/raw/" + kSas << true << "data/set1/raw" << true << "data" << "set1/raw/";
    QTest::newRow("file") << kHost + "/data/set1/a.txt" + kSas << true << "data/set1/a.txt" << true << "data" << "set1/a.txt";
    QTest::newRow("percent-encoded name") << kHost + "/data/my%20file%2B1%25.txt" + kSas << true
                                          << "data/my file+1%.txt" << true << "data" << "my file+1%.txt";
    QTest::newRow("raw space") << kHost + "/data/d/my file.txt" + kSas << true << "data/d/my file.txt" << true
                               << "data" << "d/my file.txt";
    QTest::newRow("utf-8") << kHost + "/data/caf%C3%A9.txt" + kSas << true << QString::fromUtf8("data/café.txt") << true
                           << "data" << QString::fromUtf8("café.txt");
    QTest::newRow("no query") << kHost + "/data/x" << true << "data/x" << true << "data" << "x";
    QTest::newRow("http") << "http://127.0.0.1:10000/devstoreaccount1/data/x" << true << "devstoreaccount1/data/x"
                          << true << "devstoreaccount1" << "data/x";
    QTest::newRow("empty segment") << kHost + "//x" + kSas << true << "x" << false << "" << "";
    QTest::newRow("empty text") << "" << false << "" << false << "" << "";
    QTest::newRow("spaces only") << "   " << false << "" << false << "" << "";
    QTest::newRow("no host") << "acc.blob.core.windows.net/data/x.txt" + kSas << false << "" << false << "" << "";
    QTest::newRow("empty host") << "https:///data/x.txt" << false << "" << false << "" << "";
    QTest::newRow("ftp") << "ftp://acc.blob.core.windows.net/data/x.txt" << false << "" << false << "" << "";
    QTest::newRow("file") << "file:///home/u/data/x.txt" << false << "" << false << "" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << false << "" << false << "" << "";
}

void TestLinks::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, isContainer);
    QFETCH(QString, containerPath);
    QFETCH(bool, isBlob);
    QFETCH(QString, container);
    QFETCH(QString, blobName);

    const auto c = parseContainerLink(text);
    QCOMPARE(c.has_value(), isContainer);
    if (c) {
        QCOMPARE(c->path, containerPath);
        QVERIFY(!c->host.isEmpty());
    }
    const auto b = parseBlobLink(text);
    QCOMPARE(b.has_value(), isBlob);
    if (b) {
        QCOMPARE(b->container, container);
        QCOMPARE(b->blobName, blobName);
        QVERIFY(!b->host.isEmpty());
    }
}

void TestLinks::keepsTheSignatureAsGiven()
{
    // Requests are made with the link's own query: its encoding must survive parsing byte for byte.
    const QString text = kHost + "/data/a.txt" + kSas;
    const auto b = parseBlobLink(text);
    QVERIFY(b);
    QCOMPARE(QString::fromLatin1(b->url.toEncoded()), text);
    QCOMPARE(b->host, QStringLiteral("acc.blob.core.windows.net"));
    const auto c = parseContainerLink(text);
    QVERIFY(c);
    QCOMPARE(QString::fromLatin1(c->url.toEncoded()), text);
}

void TestLinks::validity_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("expiry");
    const QDateTime noon(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    QTest::newRow("times") << "st=2026-12-17T12:00:00Z&se=2026-12-19T05:33:10Z&sig=x" << noon
                           << QDateTime(QDate(2026, 12, 19), QTime(5, 33, 10), Qt::UTC);
    QTest::newRow("escaped colons") << "se=2026-12-17T12%3A00%3A00Z&sig=x" << QDateTime() << noon;
    QTest::newRow("a date alone") << "se=2026-12-17" << QDateTime() << QDateTime(QDate(2026, 12, 17), QTime(0, 0), Qt::UTC);
    QTest::newRow("none") << "sv=2022-11-02&sig=x" << QDateTime() << QDateTime();
    QTest::newRow("unreadable") << "se=tomorrow" << QDateTime() << QDateTime();
}

void TestLinks::validity()
{
    QFETCH(QString, query);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, expiry);
    const storage::SasValidity v = storage::sasValidity(QUrl("https://a.blob.core.windows.net/data/f?" + query));
    QCOMPARE(v.start, start);
    QCOMPARE(v.expiry, expiry);
    if (expiry.isValid()) {
        QVERIFY(v.expiredAt(expiry) && !v.expiredAt(expiry.addSecs(-1)));
    } else {
        QVERIFY(!v.expiredAt(QDateTime::currentDateTimeUtc()));
    }
    QVERIFY(!v.notYetAt(start.isValid() ? start : QDateTime::currentDateTimeUtc()));
}

QTEST_GUILESS_MAIN(TestLinks)
#include "tst_links.moc"
