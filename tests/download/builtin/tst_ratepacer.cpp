// The transfer's rate limit as a token bucket on a clock the test moves: readers that always want more
// get the rate on average, whatever the rate and however many share it; an idle spell is worth no more
// than a short burst; the wait it names is the time the bytes take to come.
#include <QtTest>

#include "download/builtin/ratepacer.h"

class TestRatePacer : public QObject {
    Q_OBJECT
private slots:
    void greedyReadersGetTheRate_data();
    void greedyReadersGetTheRate();
    void idleTimeIsWorthOneBurst();
    void waitNamesWhenTheBytesAreThere();
};

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

struct FakeClock {
    qint64 us = 1'000'000;
    download::RatePacer::Clock clock()
    {
        return [this] { return us; };
    }
};

} // namespace

void TestRatePacer::greedyReadersGetTheRate_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("readers");
    QTest::addColumn<qint64>("readSize");   // what each reader asks for at once
    QTest::addColumn<qint64>("stepUs");     // how often the readers come back
    QTest::newRow("1000 B/s, one reader, often") << qint64(1000) << 1 << qint64(256 * kKiB) << qint64(1000);
    QTest::newRow("1 B/s, seldom") << qint64(1) << 1 << qint64(4096) << qint64(700'000);
    QTest::newRow("100 KiB/s, 24 readers") << 100 * kKiB << 24 << qint64(256 * kKiB) << qint64(5000);
    QTest::newRow("10 MiB/s, 64 readers, small reads") << 10 * kMiB << 64 << qint64(16 * kKiB) << qint64(2000);
    QTest::newRow("1 GiB/s, 8 readers") << 1024 * kMiB << 8 << qint64(256 * kKiB) << qint64(500);
    QTest::newRow("readers slower than the step") << 5 * kMiB << 2 << qint64(256 * kKiB) << qint64(90'000);
}

// 30 s of readers that take whatever they are given: the total is the rate times the time (the bucket
// starts empty), less at most one step's worth, and each reader gets a share (none is starved).
void TestRatePacer::greedyReadersGetTheRate()
{
    QFETCH(qint64, rate);
    QFETCH(int, readers);
    QFETCH(qint64, readSize);
    QFETCH(qint64, stepUs);
    FakeClock clock;
    download::RatePacer pacer(rate, clock.clock());
    const qint64 burst = pacer.burst();
    QVERIFY(burst >= 1);
    QVERIFY(burst <= qMax(rate / 4, qMin(2 * rate, 32 * kKiB)));

    constexpr qint64 kSeconds = 30;
    std::vector<qint64> got(size_t(readers), 0);
    qint64 total = 0;
    int turn = 0;
    for (qint64 t = 0; t <= kSeconds * 1'000'000; t += stepUs) {
        clock.us = 1'000'000 + t;
        // Each comes back in turn, the first of a round changing so that nobody always comes first.
        for (int k = 0; k < readers; ++k) {
            const int i = (turn + k) % readers;
            const qint64 n = pacer.take(readSize);
            QVERIFY(n >= 0 && n <= readSize);
            got[size_t(i)] += n;
            total += n;
        }
        ++turn;
    }
    const double expected = double(rate) * kSeconds;
    QVERIFY2(double(total) <= expected + 1, qPrintable(QString::number(total)));
    // What is lost is at most what one step rounds away.
    QVERIFY2(double(total) >= expected - double(rate) * double(stepUs) / 1e6 - 1, qPrintable(QString::number(total)));
    if (rate * kSeconds >= qint64(readers) * readSize * 4) {
        for (qint64 g : got)
            QVERIFY2(g > 0, "a reader got nothing");
    }
}

void TestRatePacer::idleTimeIsWorthOneBurst()
{
    FakeClock clock;
    download::RatePacer pacer(1 * kMiB, clock.clock());
    const qint64 burst = pacer.burst();
    QCOMPARE(burst, 1 * kMiB / 4);
    QCOMPARE(pacer.take(1), qint64(0));       // it starts empty
    clock.us += 60'000'000;                    // a minute without a read
    QCOMPARE(pacer.take(10 * kMiB), burst);
    QCOMPARE(pacer.take(1), qint64(0));
    clock.us += 1000;                          // a millisecond: about a thousandth of the rate
    QCOMPARE(pacer.take(10 * kMiB), qint64(1048));
    QCOMPARE(pacer.take(0), qint64(0));
    QCOMPARE(pacer.take(-5), qint64(0));
    // A clock that goes back gives nothing and takes nothing away.
    clock.us -= 5'000'000;
    QCOMPARE(pacer.take(1), qint64(0));
    clock.us += 5'000'000 + 10'000;
    QCOMPARE(pacer.take(10 * kMiB), qint64(10486));
}

void TestRatePacer::waitNamesWhenTheBytesAreThere()
{
    FakeClock clock;
    download::RatePacer pacer(100 * kKiB, clock.clock());
    QCOMPARE(pacer.burst(), 32 * kKiB);
    // 16 KiB at 100 KiB/s: 160 ms; more than the bucket holds is waited for as a burst.
    QCOMPARE(pacer.waitMs(16 * kKiB), qint64(160));
    QCOMPARE(pacer.waitMs(kMiB), qint64(320));
    clock.us += 400'000;
    QCOMPARE(pacer.waitMs(1000), qint64(1));   // there now
    QCOMPARE(pacer.take(kMiB), 32 * kKiB);     // no more than the bucket holds
    clock.us += 160'000;
    QCOMPARE(pacer.take(16 * kKiB), 16 * kKiB);
    // A slow rate waits whole seconds for a burst of its own size.
    download::RatePacer slow(10, clock.clock());
    QCOMPARE(slow.burst(), qint64(20));
    QCOMPARE(slow.waitMs(100), qint64(2000));
    QCOMPARE(slow.waitMs(1), qint64(100));
    clock.us += 5'000'000;
    QCOMPARE(slow.take(100), qint64(20));
}

QTEST_APPLESS_MAIN(TestRatePacer)
#include "tst_ratepacer.moc"
