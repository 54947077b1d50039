// The pacer that decides how many requests a fetch keeps in flight and how long its pieces are, fed
// with the ticks of an emulated link: the count grows until the link is full, then stays, and a
// throttle halves it; after a change, the next measure starts once the requests added stream. Pieces
// last about a second of one request (three round trips on a long one), at least a round trip, and are
// not all of one length; a request is about to end when its last bytes are less than a round trip away.
#include <QtTest>

#include "download/builtin/linkpacer.h"

class TestLinkPacer : public QObject {
    Q_OBJECT
private slots:
    void pacerFollowsTheLink_data();
    void pacerFollowsTheLink();
    void pacerMeasuresOnceAddedRequestsStream();
    void piecesFollowTheRateAndTheRoundTrip();
    void piecesAskedTogetherEndApart();
    void requestEndsWithinRoundTrip_data();
    void requestEndsWithinRoundTrip();
    void countLeavesRoomForRequestsThatFollow_data();
    void countLeavesRoomForRequestsThatFollow();
};

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

// A pacer that has seen one window: 4 requests streaming 2.5 MiB/s each for 400 ms, a round trip of
// 250 ms. That window had room, so the count has doubled to 8.
download::LinkPacer measuredPacer()
{
    download::LinkPacer pacer(4, 64, 256 * kKiB, 8 * kMiB);
    pacer.firstByte(0, 250);
    qint64 received = 0;
    for (qint64 now = 250; now <= 650; now += 100) {
        pacer.tick(now, received, 4, 4, false);
        received += 1 * kMiB;   // 4 x 2.5 MiB/s for 100 ms
    }
    return pacer;
}

} // namespace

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
    const qint64 piece = pacer.pieceLength(1LL << 40);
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

void TestLinkPacer::piecesFollowTheRateAndTheRoundTrip()
{
    const download::LinkPacer pacer = measuredPacer();
    QCOMPARE(pacer.target(), 8);
    QCOMPARE(pacer.rate(), 10 * kMiB);
    // About a second of one request: the link's 10 MiB/s shared by the 8 requests the count just grew
    // to, not by the 4 still in flight (those pieces would end long after the rest).
    QCOMPARE(pacer.pieceLength(1LL << 40), 1280 * kKiB);
    // Near the end the rest is shared out, but no piece is shorter than a round trip of one request
    // (2.5 MiB/s x 250 ms): a shorter one would keep its connection waiting more than streaming.
    QCOMPARE(pacer.pieceLength(2 * kMiB), 640 * kKiB);
    QCOMPARE(pacer.pieceLength(100 * kKiB), 100 * kKiB);   // what is left, however little

    // That round trip's worth is the lower of the window's share per request and what whole pieces
    // brought: a short first piece that came in one burst (16 MiB/s) does not make every piece long.
    download::LinkPacer burst = pacer;
    burst.requestDone(16.0 * kMiB / 1000);
    QCOMPARE(burst.pieceLength(2 * kMiB), 640 * kKiB);
    download::LinkPacer slower = pacer;
    slower.requestDone(1.0 * kMiB / 1000);   // whole pieces came at 1 MiB/s: 256 KiB a round trip
    QCOMPARE(slower.pieceLength(2 * kMiB), 256 * kKiB);

    // On a long round trip (600 ms) a piece lasts three of them, 1.8 s: a second would have the
    // requests that follow those about to end need more connections than the count leaves free.
    download::LinkPacer far(4, 64, 256 * kKiB, 8 * kMiB);
    far.firstByte(0, 600);
    qint64 received = 0;
    for (qint64 now = 600; now <= 1000; now += 100) {
        far.tick(now, received, 4, 4, false);
        received += 1 * kMiB;
    }
    QCOMPARE(far.target(), 8);
    QCOMPARE(far.pieceLength(1LL << 40), qint64(10 * kMiB / 8 * 1.8) / (64 * kKiB) * (64 * kKiB));
}

void TestLinkPacer::piecesAskedTogetherEndApart()
{
    // Pieces asked for one after the other are not all of one length (they would end together, and
    // the requests that follow them would all want a connection at once), but about the usual one on
    // average, and never far from it.
    const download::LinkPacer pacer = measuredPacer();
    const qint64 usual = pacer.pieceLength(1LL << 40);
    QSet<qint64> lengths;
    qint64 sum = 0;
    const int pieces = 48;
    for (int k = 0; k < pieces; ++k) {
        const double spread = download::LinkPacer::spreadOf(k);
        QVERIFY2(spread >= 0.6 && spread <= 1.4, qPrintable(QString::number(spread)));
        const qint64 length = pacer.pieceLength(1LL << 40, spread);
        QVERIFY(length >= usual / 2 && length <= usual * 3 / 2);
        lengths.insert(length);
        sum += length;
    }
    QVERIFY2(lengths.size() >= 10, qPrintable(QString::number(lengths.size())));
    QVERIFY(qAbs(sum / pieces - usual) <= usual / 10);
    // Near the end the rest is still shared out, whatever the spread.
    QCOMPARE(pacer.pieceLength(2 * kMiB, 1.4), 640 * kKiB);
    // The first pieces of a fetch, asked for before any rate is known, are spread alike.
    QVERIFY(download::LinkPacer::firstPieceLength(8 * kMiB, 0.6) < download::LinkPacer::firstPieceLength(8 * kMiB, 1.4));
    QCOMPARE(download::LinkPacer::firstPieceLength(8 * kMiB), 1 * kMiB);
}

void TestLinkPacer::requestEndsWithinRoundTrip_data()
{
    QTest::addColumn<int>("seen");          // 0: nothing; 1: a round trip (250 ms); 2: that and a window
    QTest::addColumn<qint64>("left");
    QTest::addColumn<qint64>("streamed");
    QTest::addColumn<qint64>("streamedMs");
    QTest::addColumn<bool>("ends");
    // Its own rate, 4 MiB/s: 1 MiB in a round trip of 250 ms.
    QTest::newRow("own rate, less than a round trip left") << 2 << 900 * kKiB << 2 * kMiB << qint64(500) << true;
    QTest::newRow("own rate, more than a round trip left") << 2 << 1100 * kKiB << 2 * kMiB << qint64(500) << false;
    // Streamed for less than half a round trip: one request's rate over the last window, 2.5 MiB/s.
    QTest::newRow("young, window's rate, within") << 2 << 600 * kKiB << 8 * kMiB << qint64(60) << true;
    QTest::newRow("young, window's rate, beyond") << 2 << 650 * kKiB << 8 * kMiB << qint64(60) << false;
    // No window yet (the first pieces of a fetch): its own rate, 4 MiB/s, once it has streamed a little.
    QTest::newRow("first pieces, own rate, within") << 1 << 900 * kKiB << 240 * kKiB << qint64(60) << true;
    QTest::newRow("first pieces, own rate, beyond") << 1 << 1100 * kKiB << 240 * kKiB << qint64(60) << false;
    QTest::newRow("first pieces, barely streaming") << 1 << 1 * kKiB << 160 * kKiB << qint64(40) << false;
    QTest::newRow("nothing measured yet") << 0 << 1 * kKiB << 2 * kMiB << qint64(500) << false;
}

void TestLinkPacer::requestEndsWithinRoundTrip()
{
    QFETCH(int, seen);
    QFETCH(qint64, left);
    QFETCH(qint64, streamed);
    QFETCH(qint64, streamedMs);
    QFETCH(bool, ends);
    download::LinkPacer pacer = seen == 2 ? measuredPacer() : download::LinkPacer(4, 64, 256 * kKiB, 8 * kMiB);
    if (seen == 1)
        pacer.firstByte(0, 250);
    QCOMPARE(pacer.endsWithinRoundTrip(left, streamed, streamedMs), ends);
}

void TestLinkPacer::countLeavesRoomForRequestsThatFollow_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("cap");
    QTest::newRow("default") << 16 << 64 << 48;
    QTest::newRow("few connections") << 2 << 8 << 6;
    QTest::newRow("start above three quarters") << 7 << 8 << 7;
    QTest::newRow("fixed count keeps every connection") << 64 << 64 << 64;
    QTest::newRow("one connection") << 1 << 1 << 1;
}

void TestLinkPacer::countLeavesRoomForRequestsThatFollow()
{
    QFETCH(int, start);
    QFETCH(int, connections);
    QFETCH(int, cap);
    QCOMPARE(download::LinkPacer::streamingCap(start, connections), cap);
}

QTEST_GUILESS_MAIN(TestLinkPacer)
#include "tst_linkpacer.moc"
