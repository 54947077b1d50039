// The waits between attempts: exponential back-off with jitter, bounded, and at least what the
// service's Retry-After asks (as seconds or as an HTTP date), still bounded.
#include <QtTest/QTest>

#include "storage/retrypolicy.h"

using storage::RetryPolicy;

class TestRetryPolicy : public QObject {
    Q_OBJECT
private slots:
    void delays_data();
    void delays();
};

void TestRetryPolicy::delays_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("atLeast");
    QTest::addColumn<int>("atMost");
    const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(8, 0, 0), Qt::UTC);
    const QByteArray inFiveSeconds = QLocale::c().toString(now.addSecs(5), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
    const QByteArray past = QLocale::c().toString(now.addSecs(-60), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
    // firstDelay 100 ms, longestDelay 10 s (see delays()).
    QTest::newRow("second attempt") << 2 << QByteArray() << 50 << 100;
    QTest::newRow("third attempt doubles") << 3 << QByteArray() << 100 << 200;
    QTest::newRow("fifth attempt") << 5 << QByteArray() << 400 << 800;
    QTest::newRow("late attempts stop growing") << 40 << QByteArray() << 5000 << 10000;
    QTest::newRow("Retry-After seconds") << 2 << QByteArray(" 3 ") << 3000 << 3000;
    QTest::newRow("Retry-After shorter than the back-off") << 5 << QByteArray("0") << 400 << 800;
    QTest::newRow("Retry-After date") << 2 << inFiveSeconds << 5000 << 5000;
    QTest::newRow("Retry-After date in the past") << 2 << past << 50 << 100;
    QTest::newRow("Retry-After beyond the bound") << 2 << QByteArray("86400") << 10000 << 10000;
    QTest::newRow("Retry-After unreadable") << 2 << QByteArray("soon") << 50 << 100;
    QTest::newRow("Retry-After negative") << 2 << QByteArray("-5") << 50 << 100;
}

void TestRetryPolicy::delays()
{
    QFETCH(int, attempt);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);
    RetryPolicy policy;
    policy.firstDelay = std::chrono::milliseconds(100);
    policy.longestDelay = std::chrono::milliseconds(10000);
    const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(8, 0, 0), Qt::UTC);
    for (int i = 0; i < 50; ++i) {   // the jitter stays inside its bounds
        const qint64 ms = policy.delayBefore(attempt, retryAfter, now).count();
        QVERIFY2(ms >= atLeast && ms <= atMost, qPrintable(QString::number(ms)));
    }
}

QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
