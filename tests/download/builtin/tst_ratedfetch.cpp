// A fetch under the transfer's rate limit, against a fake Blob endpoint that answers every piece at
// once: the file is whole and right, no piece is asked for twice (bytes the limit holds back are not a
// stall, nor a slow request, and an answer that ended while its bytes waited is still taken whole), and
// two fetches on two threads that share one budget share its rate. The progress moves within a piece.
#include <memory>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/testenv.h"
#include "download/builtin/piecefetch.h"
#include "piecefake.h"

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kRate = 128 * kKiB;

download::FetchTuning smallPieces()
{
    download::FetchTuning t;
    t.connections = 4;
    t.startConnections = 4;
    t.pieceSize = 64 * kKiB;
    t.smallestPiece = 16 * kKiB;
    t.stopCheckMs = 20;
    t.slowAfterMs = 300;   // a request held back by the limit would soon look slow
    return t;
}

struct Fetched {
    download::PieceFetch::End end = download::PieceFetch::End::Failed;
    QString error;
    QByteArray bytes;
    int requests = 0;
    int repeated = 0;          // requests for a first byte asked for before
    bool receivedInOrder = true;
    bool arrivingInOrder = true;
    qint64 lastArriving = 0;
    int aheadOfChecked = 0;   // reports of bytes arriving beyond the whole pieces checked by then
};

// Fetches `blob` from a fake endpoint made on the calling thread, through `budget`.
Fetched fetchOnce(const QByteArray &blob, download::FetchBudget &budget, const QString &path)
{
    Fetched f;
    PieceFake fake(blob);
    if (!fake.listen())
        return f;
    QFile partial(path);
    if (!partial.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return f;
    download::FetchLanes lanes;
    download::PieceFetch fetch({QUrl(fake.link()), PieceFake::blobEtag(), 0, blob.size(), {}}, partial, lanes, budget,
                               smallPieces());
    download::PieceFetch::Events events;
    qint64 last = 0;
    events.received = [&](qint64 received) {
        f.receivedInOrder = f.receivedInOrder && received >= last && received <= blob.size();
        last = received;
    };
    events.arriving = [&](qint64 arriving) {
        f.arrivingInOrder = f.arrivingInOrder && arriving >= f.lastArriving && arriving <= blob.size() && arriving >= last;
        f.aheadOfChecked += arriving > last ? 1 : 0;
        f.lastArriving = arriving;
    };
    events.durable = [](qint64, int, const download::CheckedPieces &, QString *) { return true; };
    const download::PieceFetch::Result result = fetch.run(events);
    f.end = result.end;
    f.error = result.error;
    partial.close();
    f.bytes = chunkedtest::fileBytes(path);
    f.requests = fake.requests().size();
    for (const PieceFake::Request &r : fake.requests())
        f.repeated += r.attempt > 1 ? 1 : 0;
    return f;
}

} // namespace

class TestRatedFetch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testsupport::useQuickRetries(3, std::chrono::seconds(2)); }
    void oneFetchKeepsToTheRate();
    void fetchesSharingABudgetShareItsRate();
};

void TestRatedFetch::oneFetchKeepsToTheRate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray blob = chunkedtest::testBytes(4 * kRate + 123, 7);
    download::FetchBudget budget(4, 1 << 20);
    budget.limitRate(kRate);
    QElapsedTimer clock;
    clock.start();
    const Fetched f = fetchOnce(blob, budget, dir.filePath("rated.bin"));
    const qint64 ms = clock.elapsed();
    QCOMPARE(int(f.end), int(download::PieceFetch::End::Done));
    QVERIFY(f.bytes == blob);
    QVERIFY(f.receivedInOrder);
    // The progress follows the bytes as they come, not a whole piece at a time, and never goes back.
    QVERIFY(f.arrivingInOrder);
    QCOMPARE(f.lastArriving, blob.size());
    QVERIFY2(f.aheadOfChecked > 0, "no report of bytes arriving within a piece");
    QVERIFY2(f.repeated == 0, qPrintable(QStringLiteral("%1 of %2 requests repeated").arg(f.repeated).arg(f.requests)));
    // The bucket starts empty: the bytes cannot have come faster than the rate (a busy machine only
    // makes it slower).
    QVERIFY2(ms >= blob.size() * 1000 / kRate * 9 / 10, qPrintable(QString::number(ms)));
}

void TestRatedFetch::fetchesSharingABudgetShareItsRate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray one = chunkedtest::testBytes(2 * kRate, 8);
    const QByteArray two = chunkedtest::testBytes(2 * kRate + 77, 9);
    download::FetchBudget budget(8, 1 << 20);
    budget.limitRate(kRate);
    QElapsedTimer clock;
    clock.start();
    Fetched a;
    Fetched b;
    // A thread of Qt's own: the fake endpoint's sockets need its event dispatcher from the start.
    const std::unique_ptr<QThread> other(QThread::create([&] { b = fetchOnce(two, budget, dir.filePath("two.bin")); }));
    other->start();
    a = fetchOnce(one, budget, dir.filePath("one.bin"));
    QVERIFY(other->wait(QDeadlineTimer(120'000)));
    const qint64 ms = clock.elapsed();
    QCOMPARE(int(a.end), int(download::PieceFetch::End::Done));
    QVERIFY2(b.end == download::PieceFetch::End::Done, qPrintable(b.error));
    QVERIFY(a.bytes == one);
    QVERIFY(b.bytes == two);
    QCOMPARE(a.repeated + b.repeated, 0);
    QVERIFY2(ms >= (one.size() + two.size()) * 1000 / kRate * 9 / 10, qPrintable(QString::number(ms)));
}

QTEST_GUILESS_MAIN(TestRatedFetch)
#include "tst_ratedfetch.moc"
