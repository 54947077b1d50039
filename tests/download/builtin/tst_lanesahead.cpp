// Connections opened ahead of a transfer while the program still checks its code: they move to the
// transfer's worker thread and carry its first requests, lanes to another host are not used, and what a
// worker does not take is deleted on its thread. The first pieces asked for ahead are taken over by a
// fetch from the blob's first byte, and cancelled when they do not fit what it fetches.
#include <atomic>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/testenv.h"
#include "download/builtin/fetchbudget.h"
#include "download/builtin/lanesahead.h"
#include "download/downloadflags.h"
#include "download/engines.h"
#include "download/transfers.h"
#include "piecefake.h"

using chunkedtest::fileBytes;
using chunkedtest::testBytes;

namespace {

constexpr qint64 kPiece = 64 * 1024;
const qint64 kBlobSize = 8 * kPiece + 5;
constexpr int kGenerousMs = 120000;

download::FetchTuning twoLanes()
{
    download::FetchTuning t;
    t.connections = 2;
    t.startConnections = 2;
    t.pieceSize = kPiece;
    t.aheadBytes = kBlobSize;
    return t;
}

} // namespace

class TestLanesAhead : public QObject {
    Q_OBJECT
private slots:
    void init() { testsupport::useQuickRetries(); }
    void lanesOpenedAheadCarryTheDownload_data();
    void lanesOpenedAheadCarryTheDownload();
    void firstPiecesAskedAheadAreTakenOverWhenTheyFit_data();
    void firstPiecesAskedAheadAreTakenOverWhenTheyFit();
    void objectTheWorkerDoesNotTakeIsDeletedOnItsThread();
    void objectsNoWorkerTookAreDropped();
};

void TestLanesAhead::lanesOpenedAheadCarryTheDownload_data()
{
    QTest::addColumn<bool>("sameHost");
    QTest::newRow("lanes to the blob's host") << true;
    QTest::newRow("lanes to another host") << false;
}

void TestLanesAhead::lanesOpenedAheadCarryTheDownload()
{
    QFETCH(bool, sameHost);
    const QByteArray blob = testBytes(kBlobSize, 7);
    PieceFake fake(blob);
    PieceFake other(blob);
    QVERIFY(fake.listen() && other.listen());
    QTemporaryDir dir;
    const QString dest = dir.filePath("ahead.bin");

    // Two lanes and the spare one, opened before the transfer exists.
    PieceFake &opened = sameHost ? fake : other;
    download::openLanesAhead(QUrl(opened.link()), 2);
    QTRY_COMPARE_WITH_TIMEOUT(opened.connections(), 3, kGenerousMs);

    chunkedtest::HookView view;
    download::DownloadFlags flags;
    std::atomic<bool> done{false};
    const QString link = fake.link();
    download::startTransferWorker([&] {
        download::chunksDownload(link, dest, {}, view, flags, twoLanes());
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), kGenerousMs);
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kGenerousMs);

    QCOMPARE(fileBytes(dest), blob);
    QVERIFY(view.warnings().isEmpty());
    // Three lanes and one connection for the first properties call: the lanes opened ahead carried
    // the requests, or, when they led to another host, were left alone and the download opened its own.
    QCOMPARE(fake.connections(), 4);
    QCOMPARE(other.connections(), sameHost ? 0 : 3);
    QVERIFY(other.requests().isEmpty());
}

void TestLanesAhead::firstPiecesAskedAheadAreTakenOverWhenTheyFit_data()
{
    // Two lanes ask for the blob's first 256 KiB and the next 1 MiB before the transfer exists.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("partial");      // bytes of a partial file left by an earlier run
    QTest::addColumn<bool>("otherBlob");      // they asked for another blob of the same host
    // Requests for the second piece's first byte, 262144: the one asked for ahead, and one more when the
    // fetch asked for those bytes itself.
    QTest::addColumn<int>("secondAsked");
    // Requests for the first piece's first byte: one, unless the fetch asked for it again itself.
    QTest::addColumn<int>("firstAsked");
    const qint64 large = qint64(4 << 20) + 5;
    QTest::newRow("a large new file: both taken over") << large << qint64(0) << false << 1 << 1;
    QTest::newRow("a file of one piece") << qint64(100000) << qint64(0) << false << 1 << 1;
    QTest::newRow("a small file: only the first") << qint64(300 * 1024) << qint64(0) << false << 2 << 1;
    QTest::newRow("a partial file continues: none") << large << qint64(100000) << false << 1 << 1;
    QTest::newRow("another blob's pieces: none") << large << qint64(0) << true << 2 << 2;
}

void TestLanesAhead::firstPiecesAskedAheadAreTakenOverWhenTheyFit()
{
    QFETCH(qint64, size);
    QFETCH(qint64, partial);
    QFETCH(bool, otherBlob);
    QFETCH(int, secondAsked);
    QFETCH(int, firstAsked);
    const QByteArray blob = testBytes(size, 9);
    PieceFake fake(blob);
    QVERIFY(fake.listen());
    QTemporaryDir dir;
    const QString dest = dir.filePath("asked.bin");
    if (partial > 0) {
        QVERIFY(chunkedtest::writeFile(dest + ".tmp", blob.left(partial)));
        QVERIFY(testsupport::writeRecord(dest + ".tmp", PieceFake::blobEtag(), size, partial));
    }

    QUrl asked(fake.link());
    if (otherBlob)
        asked.setPath(asked.path() + QStringLiteral(".other"));
    download::openLanesAhead(asked, 2, true);
    // Both asked for and, here, answered before the transfer begins.
    QTRY_COMPARE_WITH_TIMEOUT(fake.requests().size(), 2, kGenerousMs);

    download::FetchTuning tuning;
    tuning.connections = 8;
    tuning.startConnections = 2;
    chunkedtest::HookView view;
    download::DownloadFlags flags;
    std::atomic<bool> done{false};
    const QString link = fake.link();
    download::startTransferWorker([&] {
        download::chunksDownload(link, dest, {}, view, flags, tuning);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), kGenerousMs);
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kGenerousMs);

    QCOMPARE(fileBytes(dest), blob);
    QVERIFY(view.warnings().isEmpty());
    QVERIFY(view.logText().endsWith("File integrity verified!\nDownload Complete!\n"));
    // The first piece was asked for once (taken over, or, for a file continued, not needed), or, when
    // another blob's, once more by the fetch.
    QCOMPARE(fake.attemptsAt(0), firstAsked);
    QCOMPARE(fake.attemptsAt(262144), secondAsked);
    if (partial > 0)
        QCOMPARE(fake.attemptsAt(partial), 1);
}

void TestLanesAhead::objectTheWorkerDoesNotTakeIsDeletedOnItsThread()
{
    auto *handed = new QObject;
    handed->setObjectName("handed");
    std::atomic<bool> deletedOnWorker{false};
    std::atomic<bool> done{false};
    QThread *worker = nullptr;
    connect(handed, &QObject::destroyed, handed, [&] { deletedOnWorker = QThread::currentThread() == worker; },
            Qt::DirectConnection);
    download::handToNextWorker(handed);
    QObject *found = nullptr;
    download::startTransferWorker([&] {
        worker = QThread::currentThread();
        // Not asked for by its name: it stays the worker's, which deletes it when the body returns.
        found = download::takeHandedObject("another name");
        done = handed->thread() == worker;
    });
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kGenerousMs);
    QVERIFY(done.load());
    QCOMPARE(found, nullptr);
    QVERIFY(deletedOnWorker.load());
}

void TestLanesAhead::objectsNoWorkerTookAreDropped()
{
    // A run that ends before its transfer starts (the code was refused): what it handed on is deleted
    // then, and the next worker finds nothing.
    PieceFake fake(QByteArray(1000, 'x'));
    QVERIFY(fake.listen());
    download::openLanesAhead(QUrl(fake.link()), 3);
    QTRY_VERIFY_WITH_TIMEOUT(fake.connections() >= 3, kGenerousMs);
    QPointer<QObject> plain = new QObject;
    plain->setObjectName("plain");
    download::handToNextWorker(plain);

    download::dropHandedObjects();

    QVERIFY(plain.isNull());
    bool found = true;
    download::startTransferWorker([&] {
        found = download::takeLanesOpenedAhead(QUrl(fake.link())).count() > 0 || download::takeHandedObject("plain");
    });
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kGenerousMs);
    QVERIFY(!found);
}

QTEST_GUILESS_MAIN(TestLanesAhead)
#include "tst_lanesahead.moc"
