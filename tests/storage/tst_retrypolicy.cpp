// The waits between attempts: exponential back-off with jitter, bounded, and at least what the
// service's Retry-After asks (as seconds or as an HTTP date), still bounded. When to give up: a busy
// service is waited for at least as long as the policy's patience, other failures a number of times.
#include <QElapsedTimer>
#include <QtTest/QTest>

#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

using storage::RetryPolicy;
using storage::StorageError;
using namespace std::chrono_literals;

class TestRetryPolicy : public QObject {
    Q_OBJECT
private slots:
    void delays_data();
    void delays();
    void givingUp_data();
    void givingUp();
    void blockingCallsRideOutBusyAnswers();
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
    // firstDelay 100 ms, longestBackoff 4 s, longestDelay 10 s (see delays()).
    QTest::newRow("second attempt") << 2 << QByteArray() << 50 << 100;
    QTest::newRow("third attempt doubles") << 3 << QByteArray() << 100 << 200;
    QTest::newRow("fifth attempt") << 5 << QByteArray() << 400 << 800;
    QTest::newRow("late attempts stop growing") << 40 << QByteArray() << 2000 << 4000;
    QTest::newRow("Retry-After longer than the back-off") << 40 << QByteArray("7") << 7000 << 7000;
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
    policy.longestBackoff = std::chrono::milliseconds(4000);
    policy.longestDelay = std::chrono::milliseconds(10000);
    const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(8, 0, 0), Qt::UTC);
    for (int i = 0; i < 50; ++i) {   // the jitter stays inside its bounds
        const qint64 ms = policy.delayBefore(attempt, retryAfter, now).count();
        QVERIFY2(ms >= atLeast && ms <= atMost, qPrintable(QString::number(ms)));
    }
}

namespace {

struct GiveUp {
    int attempts = 0;
    qint64 triedForMs = 0;   // from the end of the first failed attempt to the end of the last
};

// Fails every attempt the same way, each attempt taking `attemptMs`, and adds up the waits the policy
// asks for until it gives up; no time passes meanwhile.
GiveUp failForever(const RetryPolicy &policy, const RetryPolicy::Failure &failure, qint64 attemptMs)
{
    GiveUp g;
    for (g.attempts = 1; g.attempts < 1000; ++g.attempts) {
        const std::optional<std::chrono::milliseconds> wait = policy.retryDelay(failure, g.attempts, std::chrono::milliseconds(g.triedForMs));
        if (!wait)
            return g;
        g.triedForMs += wait->count() + attemptMs;
    }
    return g;
}

} // namespace

void TestRetryPolicy::givingUp_data()
{
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<qint64>("attemptMs");
    QTest::addColumn<int>("leastAttempts");
    QTest::addColumn<int>("mostAttempts");
    QTest::addColumn<qint64>("leastTriedMs");
    QTest::addColumn<qint64>("mostTriedMs");
    // The standard policy: four attempts; a busy service for at least 60 s, back-off up to 5 s.
    QTest::newRow("final failure: no second attempt") << false << false << QByteArray() << qint64(0) << 1 << 1 << qint64(0) << qint64(0);
    QTest::newRow("refused connection: four attempts") << true << false << QByteArray() << qint64(0) << 4 << 4 << qint64(750) << qint64(3500);
    QTest::newRow("503 answered at once") << true << true << QByteArray() << qint64(0) << 10 << 30 << qint64(60000) << qint64(70000);
    QTest::newRow("503 answered after 5 s each") << true << true << QByteArray() << qint64(5000) << 4 << 15 << qint64(60000) << qint64(75000);
    QTest::newRow("503 asking Retry-After 20") << true << true << QByteArray("20") << qint64(0) << 4 << 5 << qint64(60000) << qint64(80000);
    QTest::newRow("Retry-After past the bound") << true << true << QByteArray("3600") << qint64(0) << 4 << 4 << qint64(60000) << qint64(90000);
}

void TestRetryPolicy::givingUp()
{
    QFETCH(bool, transient);
    QFETCH(bool, busy);
    QFETCH(QByteArray, retryAfter);
    QFETCH(qint64, attemptMs);
    QFETCH(int, leastAttempts);
    QFETCH(int, mostAttempts);
    QFETCH(qint64, leastTriedMs);
    QFETCH(qint64, mostTriedMs);
    for (int round = 0; round < 20; ++round) {   // whatever the jitter
        const GiveUp g = failForever(RetryPolicy(), {transient, busy, retryAfter}, attemptMs);
        const QString seen = QStringLiteral("%1 attempts over %2 ms").arg(g.attempts).arg(g.triedForMs);
        QVERIFY2(g.attempts >= leastAttempts && g.attempts <= mostAttempts, qPrintable(seen));
        QVERIFY2(g.triedForMs >= leastTriedMs && g.triedForMs <= mostTriedMs, qPrintable(seen));
    }
    // No wait of a busy run is longer than the back-off's bound unless the service asked for it.
    RetryPolicy policy;
    for (int attempt = 2; attempt < 40; ++attempt)
        QVERIFY(policy.delayBefore(attempt) <= policy.longestBackoff);
}

// The blocking calls: a service busy for a while is waited for, a refusal is not, and the text of a
// call given up says that the service was busy and for how long we tried.
void TestRetryPolicy::blockingCallsRideOutBusyAnswers()
{
    RetryPolicy policy;
    policy.attempts = 3;
    policy.firstDelay = 1ms;
    policy.longestBackoff = 20ms;
    policy.busyPatience = 300ms;

    int calls = 0;
    QElapsedTimer clock;
    clock.start();
    const int value = storage::detail::withRetries(policy, [&] {
        ++calls;
        if (clock.elapsed() < 150)
            throw StorageError(QStringLiteral("Get Blob failed: HTTP 503 Server Busy"), 503, QStringLiteral("ServerBusy"));
        return 7;
    });
    QCOMPARE(value, 7);
    QVERIFY2(calls > policy.attempts, qPrintable(QString::number(calls)));

    // A reset connection is the service's doing too; a refused one is not waited for beyond the attempts.
    for (const bool reset : {true, false}) {
        calls = 0;
        clock.restart();
        try {
            storage::detail::withRetries(policy, [&]() -> int {
                ++calls;
                StorageError e(QStringLiteral("List Blobs failed: could not get an answer"));
                if (reset)
                    e.markBusy();
                else
                    e.markTransient();
                throw e;
            });
            QFAIL("a call that always fails returned");
        } catch (const StorageError &e) {
            QVERIFY(e.gaveUp());
            QCOMPARE(e.busy(), reset);
            if (reset) {
                QVERIFY2(clock.elapsed() >= 300 && calls > policy.attempts, qPrintable(QString::number(calls)));
                QVERIFY2(e.text().contains(QLatin1String("the service was busy: gave up after trying for 0 s,")), qPrintable(e.text()));
            } else {
                QCOMPARE(calls, policy.attempts);
                QVERIFY2(e.text().endsWith(QLatin1String("(gave up after 3 attempts)")), qPrintable(e.text()));
            }
        }
    }

    // A refusal ends at once, as it came.
    calls = 0;
    try {
        storage::detail::withRetries(policy, [&]() -> int {
            ++calls;
            throw StorageError(QStringLiteral("Get Blob failed: HTTP 403"), 403, QStringLiteral("AuthenticationFailed"));
        });
    } catch (const StorageError &e) {
        QVERIFY(!e.gaveUp() && !e.busy());
        QCOMPARE(e.text(), QStringLiteral("Get Blob failed: HTTP 403"));
    }
    QCOMPARE(calls, 1);
    QCOMPARE(RetryPolicy::gaveUpText(true, 12, 61400ms),
             QStringLiteral(" (the service was busy: gave up after trying for 61 s, 12 attempts)"));
}

QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
