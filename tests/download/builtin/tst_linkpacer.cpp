// The pacer that decides how many requests a fetch keeps in flight and how long its pieces are, fed
// with the ticks of an emulated link: the count grows until the link is full, then stays, and a
// throttle halves it; after a change, the next measure starts once the requests added stream.
#include <QtTest>

#include "download/builtin/linkpacer.h"

class TestLinkPacer : public QObject {
    Q_OBJECT
private slots:
    void pacerFollowsTheLink_data();
    void pacerFollowsTheLink();
    void pacerMeasuresOnceAddedRequestsStream();
};

void TestLinkPacer::pacerFollowsTheLink_data()
{
    QTest::addColumn<int>("perConnection");   // KiB/s one request brings at most
    QTest::addColumn<int>("link");            // KiB/s all of them bring at most
    QTest::newRow("fast connections") << 12800 << 102400;
    QTest::newRow("slow connections, wide link") << 2560 << 102400;
    QTest::newRow("slow connections, narrow link") << 128 << 1280;
}

void TestLinkPacer::pacerFollowsTheLink()
{
    // An emulated link, as the pacer sees it through its ticks: the rate of n requests is
    // min(n x perConnection, link). The count grows until the link is full, then stays; a throttle
    // halves it.
    QFETCH(int, perConnection);
    QFETCH(int, link);
    download::LinkPacer pacer(4, 64, 256 * 1024, 8 << 20);
    qint64 received = 0;
    qint64 now = 0;
    pacer.firstByte(0, 40);
    for (int i = 0; i < 600; ++i) {   // 60 s in ticks of 100 ms
        now += 100;
        received += qint64(qMin(pacer.target() * perConnection, link)) * 1024 / 10;
        pacer.tick(now, received, pacer.target(), pacer.target(), false);
    }
    const int needed = (link + perConnection - 1) / perConnection;
    QVERIFY2(pacer.target() >= qMin(64, needed), qPrintable(QString::number(pacer.target())));
    QVERIFY2(pacer.target() <= qMax(8, 4 * needed), qPrintable(QString::number(pacer.target())));
    QVERIFY(qAbs(pacer.rate() - qint64(link) * 1024) <= qint64(link) * 1024 / 10);
    // A piece lasts seconds, never more than the largest.
    const qint64 piece = pacer.pieceLength(1LL << 40, pacer.target());
    QVERIFY(piece >= 256 * 1024 && piece <= 8 << 20);

    const int before = pacer.target();
    pacer.throttled(now);
    QCOMPARE(pacer.target(), before / 2);
}

void TestLinkPacer::pacerMeasuresOnceAddedRequestsStream()
{
    // On a long round trip (600 ms), each request bringing 2.5 MiB/s and the link far from full. After
    // the first change, the requests added bring their first bytes 100 ms later when `reported`; the
    // next window starts then, not after the usual wait, so the second change comes sooner.
    const auto secondChangeAt = [](bool reported) {
        download::LinkPacer pacer(4, 64, 256 * 1024, 8 << 20);
        pacer.firstByte(0, 600);
        qint64 received = 0;
        QList<QPair<qint64, qint64>> due;   // first bytes to report: sent, arrives
        int changes = 0;
        for (qint64 now = 600; now < 30000; now += 50) {
            while (!due.isEmpty() && due.first().second <= now) {
                const auto [sent, arrives] = due.takeFirst();
                pacer.firstByte(sent, arrives);
            }
            received += qint64(pacer.target()) * 2560 * 1024 / 20;
            const int before = pacer.target();
            pacer.tick(now, received, pacer.target(), pacer.target(), false);
            if (pacer.target() == before)
                continue;
            if (++changes == 2)
                return now;
            for (int i = before; reported && i < pacer.target(); ++i)
                due.append({now, now + 100});
        }
        return qint64(-1);
    };
    const qint64 measured = secondChangeAt(true);
    const qint64 waited = secondChangeAt(false);
    QVERIFY2(measured > 0 && waited > 0 && measured + 300 <= waited,
             qPrintable(QStringLiteral("%1 ms against %2 ms").arg(measured).arg(waited)));
}

QTEST_GUILESS_MAIN(TestLinkPacer)
#include "tst_linkpacer.moc"
