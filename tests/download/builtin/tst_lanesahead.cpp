// Connections opened ahead of a transfer while the program still checks its code: they move to the
// transfer's worker thread and carry its first requests, lanes to another host are not used, and what a
// worker does not take is deleted on its thread.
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
        download::chunksDownload(link, dest, view, flags, twoLanes());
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
