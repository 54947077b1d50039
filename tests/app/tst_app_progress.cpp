// The progress strip: it follows what a stand-in engine publishes from its own thread without slowing
// it, says each way a transfer can end in one line, keeps every widget of the screen in place, opens
// the destination's folder, and asks for attention when a transfer ends in the background.
#include <future>
#include <thread>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include "app/downloadscreen.h"
#include "app/logview.h"
#include "app/progressstrip.h"
#include "app/screenview.h"
#include "app/transferfigures.h"
#include "apptestkit.h"

using download::LocalError;
using download::OutcomeKind;
using download::TransferOutcome;
using download::TransferProgress;

Q_DECLARE_METATYPE(download::TransferOutcome)

namespace {

TransferProgress fileAt(qint64 done, qint64 total)
{
    TransferProgress p;
    p.bytesDone = done;
    p.bytesTotal = total;
    p.filesTotal = 1;
    return p;
}

TransferOutcome outcome(OutcomeKind kind)
{
    TransferOutcome o;
    o.kind = kind;
    return o;
}

TransferOutcome folderOutcome(OutcomeKind kind, qint64 done, qint64 unverified, qint64 failed)
{
    TransferOutcome o = outcome(kind);
    o.folder = true;
    o.filesDone = done;
    o.filesUnverified = unverified;
    o.filesFailed = failed;
    return o;
}

// Where every widget of the screen but the strip's own is, relative to the window.
QList<QRect> prescribedGeometry(vellora::MainWindow &main)
{
    vellora::DownloadScreen *d = main.downloadScreen();
    QList<QRect> rects;
    const QList<QWidget *> widgets{d->entryLabel(), d->entry(), d->button(download::Button::Download),
                                   d->button(download::Button::Pause), d->button(download::Button::Abort),
                                   d->logOutput(), d->outputScroll(), d->backButton(), d->helpButton(),
                                   d->logoLabel(), d->ssoTree(), d->ssoTreeScroll(), d->progressStrip()};
    for (QWidget *w : widgets)
        rects << (w->isVisible() ? QRect(w->mapTo(main.window(), QPoint(0, 0)), w->size()) : QRect());
    return rects;
}

} // namespace

class ProgressTest : public QObject {
    Q_OBJECT
private slots:
    // The figures come from the progress and the rate of the last few seconds alone.
    void figuresFollowTheProgress()
    {
        vellora::TransferFigures f;
        const qint64 total = 300LL << 20;
        f.update(fileAt(0, total), 0);
        QCOMPARE(f.texts().amounts, QStringLiteral("0 B of 300.0 MiB"));
        QCOMPARE(f.texts().percent, QStringLiteral("0 %"));
        QCOMPARE(f.texts().rate, QString());        // no rate from one sample
        QCOMPARE(f.texts().timeLeft, QString());
        for (int s = 1; s <= 10; ++s)
            f.update(fileAt(qint64(s) * (3LL << 20), total), s * 1000);   // 3 MiB/s
        QCOMPARE(f.texts().amounts, QStringLiteral("30.0 MiB of 300.0 MiB"));
        QCOMPARE(f.texts().percent, QStringLiteral("10 %"));
        QCOMPARE(f.texts().permille, 100);
        QCOMPARE(f.texts().rate, QStringLiteral("3.0 MiB/s"));
        QCOMPARE(f.texts().timeLeft, QStringLiteral("1:30 left"));
        // The link slows to 1 MiB/s: after the window's few seconds the time left follows it.
        qint64 done = 30LL << 20;
        for (int s = 11; s <= 20; ++s)
            f.update(fileAt(done += 1LL << 20, total), s * 1000);
        QCOMPARE(f.texts().rate, QStringLiteral("1.0 MiB/s"));
        QCOMPARE(f.texts().timeLeft, QStringLiteral("4:20 left"));

        // A resumed file: the kept bytes count as done, not as speed.
        f.restart();
        f.update(fileAt(200LL << 20, total), 50000);
        f.update(fileAt(202LL << 20, total), 51000);
        QCOMPARE(f.texts().rate, QStringLiteral("2.0 MiB/s"));
        QCOMPARE(f.texts().percent, QStringLiteral("67 %"));
        TransferProgress checking = fileAt(total, total);
        checking.verification = TransferProgress::Verification::Verifying;
        f.update(checking, 52000);
        QCOMPARE(f.texts().timeLeft, QStringLiteral("checking the MD5"));

        // A folder still being listed: its totals are what is known so far, and no percentage or time
        // left is made of them.
        f.restart();
        TransferProgress folder;
        folder.folder = true;
        folder.listingDone = false;
        folder.bytesDone = 10LL << 20;
        folder.bytesTotal = 40LL << 20;
        folder.filesDone = 3;
        folder.filesTotal = 12;
        f.update(folder, 0);
        folder.bytesDone = 20LL << 20;
        f.update(folder, 1000);
        QCOMPARE(f.texts().amounts, QStringLiteral("20.0 MiB of 40.0 MiB so far"));
        QCOMPARE(f.texts().files, QStringLiteral("3 of 12 files so far"));
        QCOMPARE(f.texts().percent, QString());
        QCOMPARE(f.texts().rate, QStringLiteral("10.0 MiB/s"));
        QCOMPARE(f.texts().timeLeft, QString());
        folder.listingDone = true;
        folder.bytesDone = 30LL << 20;
        f.update(folder, 2000);
        QCOMPARE(f.texts().files, QStringLiteral("3 of 12 files"));
        QCOMPARE(f.texts().timeLeft, QStringLiteral("0:01 left"));
    }

    // A stand-in engine on its own thread publishes far faster than the screen draws, while the UI
    // thread is busy: it never waits for the screen, and the strip shows the latest figures after.
    void engineNeverWaitsForTheStrip()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        vellora::ScreenView view(d, f.main->window());
        f.main->splashDownloadCodeClick();
        view.transferStarting(f.dir.filePath("out/big.bin"), false);

        const qint64 total = 1LL << 30;
        auto engine = std::async(std::launch::async, [&] {
            for (int i = 1; i <= 20000; ++i)
                view.reportProgress(fileAt(total * i / 20000, total));
        });
        // The UI thread does not process events meanwhile: a blocking call would never return.
        QVERIFY(engine.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
        QTRY_COMPARE(d->progressStrip()->amountsLabel()->text(), QStringLiteral("1.0 GiB of 1.0 GiB"));
        QCOMPARE(d->progressStrip()->bar()->value(), 1000);

        // The outcome is drawn after the last figures, from the worker's blocking call.
        auto end = std::async(std::launch::async, [&] {
            view.reportProgress(fileAt(total, total));
            view.reportOutcome(outcome(OutcomeKind::Verified));
        });
        QTRY_VERIFY(end.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
        QVERIFY(d->progressStrip()->showsOutcome());
        QCOMPARE(d->progressStrip()->outcomeLabel()->fullText(), QStringLiteral("Done, verified (MD5 matched)"));
    }

    void eachEndInOneLine_data()
    {
        QTest::addColumn<TransferOutcome>("end");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("barFull");
        TransferOutcome full = outcome(OutcomeKind::LocalWrite);
        full.local = LocalError::NoSpace;
        TransferOutcome other = outcome(OutcomeKind::Failed);
        other.detail = QStringLiteral("The tool could not be started");
        TransferOutcome folderFull = folderOutcome(OutcomeKind::LocalWrite, 611, 0, 1);
        folderFull.local = LocalError::NoSpace;
        QTest::newRow("verified") << outcome(OutcomeKind::Verified) << "Done, verified (MD5 matched)" << true;
        QTest::newRow("no MD5 on the service")
            << outcome(OutcomeKind::Unverified) << "Done, not verified (the service holds no MD5 for this file)" << true;
        TransferOutcome inTransit = outcome(OutcomeKind::Unverified);
        inTransit.rangesChecked = 24;
        QTest::newRow("no MD5 on the service, every range checked")
            << inTransit << "Done, verified in transit (all 24 ranges matched)" << true;
        QTest::newRow("mismatch") << outcome(OutcomeKind::Md5Mismatch)
                                  << "Done, but the MD5 did not match: the file may be corrupted" << false;
        QTest::newRow("paused") << outcome(OutcomeKind::Paused)
                                << "Paused: what is downloaded is kept; Resume continues" << false;
        QTest::newRow("refused") << outcome(OutcomeKind::Refused)
                                 << "Failed: the service refused the download code (not valid, expired or no read)"
                                 << false;
        QTest::newRow("disk full") << full << "Failed: the disk is full" << false;
        QTest::newRow("network") << outcome(OutcomeKind::Network) << "Failed: the service could not be reached" << false;
        QTest::newRow("other, with its detail") << other << "Failed: The tool could not be started" << false;
        QTest::newRow("folder verified") << folderOutcome(OutcomeKind::Verified, 12, 0, 0)
                                         << "Done, verified (every MD5 matched): 12 files" << true;
        QTest::newRow("folder partly without MD5")
            << folderOutcome(OutcomeKind::Unverified, 12, 3, 0)
            << "Done, not all verified: 12 files, 3 not verified (the service holds no MD5 for them)" << true;
        QTest::newRow("folder, disk full") << folderFull << "Failed: the disk is full (611 files, 1 failed)" << false;
        QTest::newRow("folder, files failed") << folderOutcome(OutcomeKind::Failed, 9, 0, 3)
                                              << "Failed: 9 files, 3 failed" << false;
    }

    void eachEndInOneLine()
    {
        QFETCH(TransferOutcome, end);
        QFETCH(QString, line);
        QFETCH(bool, barFull);
        ShellFixture f;
        vellora::ProgressStrip *strip = f.main->downloadScreen()->progressStrip();
        f.main->splashDownloadCodeClick();
        strip->beginTransfer(f.dir.filePath("x.bin"), false);
        strip->showProgress(fileAt(40, 100), 0);
        strip->showOutcome(end);
        QVERIFY(strip->showsOutcome());
        QCOMPARE(strip->outcomeLabel()->fullText(), line);
        QCOMPARE(strip->bar()->value(), barFull ? 1000 : 400);
        // Late figures of the ended transfer do not cover its outcome; the next transfer starts clean.
        strip->showProgress(fileAt(50, 100), 1000);
        QVERIFY(strip->showsOutcome());
        strip->beginTransfer(f.dir.filePath("y.bin"), false);
        QVERIFY(!strip->showsOutcome());
        QCOMPARE(strip->amountsLabel()->text(), QString());
        QCOMPARE(strip->bar()->value(), 0);
    }

    // Nothing the screen prescribes moves or changes size while the strip goes through its states, at
    // the opening size and at the smallest, in both modes.
    void nothingMovesWithTheStrip_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("size");
        for (const char *mode : {"code", "sso"})
            for (const QSize &size : {QSize(900, 768), QSize(600, 600)})
                QTest::addRow("%s %dx%d", mode, size.width(), size.height()) << QString::fromLatin1(mode) << size;
    }

    void nothingMovesWithTheStrip()
    {
        QFETCH(QString, mode);
        QFETCH(QSize, size);
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        vellora::ProgressStrip *strip = d->progressStrip();
        f.main->closeSplash(mode);
        f.main->window()->resize(size);
        d->showButton(download::Button::Pause, download::Placement::Row);
        d->showButton(download::Button::Abort, download::Placement::Row);
        QCoreApplication::processEvents();
        const QList<QRect> idle = prescribedGeometry(*f.main);

        strip->beginTransfer(QStringLiteral("/tmp/a rather long folder name/and a file.bin"), false);
        TransferProgress big = fileAt(0, -1);
        strip->showProgress(big, 0);   // no total yet
        QCoreApplication::processEvents();
        QCOMPARE(prescribedGeometry(*f.main), idle);
        TransferProgress folder;
        folder.folder = true;
        folder.bytesTotal = 999LL << 40;
        folder.filesTotal = 123456789;
        for (int s = 0; s < 8; ++s) {
            folder.bytesDone = qint64(s) * (987LL << 30);
            folder.filesDone = s * 12345678;
            strip->showProgress(folder, s * 1000);
        }
        QCoreApplication::processEvents();
        QCOMPARE(prescribedGeometry(*f.main), idle);
        TransferOutcome failed = outcome(OutcomeKind::Failed);
        failed.detail = QString(400, QLatin1Char('w'));   // far longer than the line
        strip->showOutcome(failed);
        QCoreApplication::processEvents();
        QCOMPARE(prescribedGeometry(*f.main), idle);
        QCOMPARE(strip->outcomeLabel()->toolTip(), QStringLiteral("Failed: ") + failed.detail);
        QVERIFY(d->logOutput()->height() >= 190);
    }

    void openFolderOpensTheDestinationsFolder()
    {
        ShellFixture f;
        vellora::ProgressStrip *strip = f.main->downloadScreen()->progressStrip();
        QList<QUrl> opened;
        strip->setOpener([&](const QUrl &url) { opened << url; return true; });
        QVERIFY(!strip->openFolderButton()->isEnabled());   // before any transfer: nothing to open
        f.main->splashDownloadCodeClick();

        strip->beginTransfer(f.dir.filePath("sub/file.bin"), false);
        QTest::mouseClick(strip->openFolderButton(), Qt::LeftButton);
        strip->beginTransfer(f.dir.filePath("whole folder"), true);
        strip->showOutcome(outcome(OutcomeKind::Verified));
        QTest::mouseClick(strip->openFolderButton(), Qt::LeftButton);
        QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(f.dir.filePath("sub")),
                                      QUrl::fromLocalFile(f.dir.filePath("whole folder"))}));
    }

    // Resume pressed while the paused tool's last output is still read: the older worker's end does not
    // cover the newer transfer, whose own end is shown. An Abort of a paused transfer (no worker left)
    // is shown too.
    void olderTransfersEndIsNotTheNewOnes()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        vellora::ScreenView view(d, f.main->window());
        view.setAttentionRequest([] {});
        f.main->splashDownloadCodeClick();
        // A worker's outcome: a blocking call, performed once the UI thread runs its events.
        auto fromWorker = [&view](OutcomeKind kind) {
            auto done = std::async(std::launch::async, [&view, kind] { view.reportOutcome(outcome(kind)); });
            return QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        };
        view.transferStarting(f.dir.filePath("run"), true);
        view.transferStarting(f.dir.filePath("run"), true);   // Resume
        QVERIFY(fromWorker(OutcomeKind::Paused));             // the first worker ends
        QVERIFY(!d->progressStrip()->showsOutcome());
        QVERIFY(fromWorker(OutcomeKind::Verified));
        QCOMPARE(d->progressStrip()->shownOutcome(), std::optional<OutcomeKind>(OutcomeKind::Verified));

        view.transferStarting(f.dir.filePath("a.bin"), false);
        QVERIFY(fromWorker(OutcomeKind::Paused));
        view.reportOutcome(outcome(OutcomeKind::Aborted));    // Abort while paused, on the UI thread
        QCOMPARE(d->progressStrip()->shownOutcome(), std::optional<OutcomeKind>(OutcomeKind::Aborted));
    }

    // An outcome asks for attention only when the window is in the background; a request that started
    // no transfer (its own box said why) leaves the strip as it was.
    void attentionWhenItEndsInTheBackground()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        vellora::ScreenView view(d, f.main->window());
        int alerts = 0;
        view.setAttentionRequest([&] { ++alerts; });
        f.main->splashDownloadCodeClick();

        view.reportOutcome(outcome(OutcomeKind::Refused));   // no transfer started
        QVERIFY(!d->progressStrip()->showsOutcome());
        QCOMPARE(alerts, 0);

        f.main->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.main->window()));
        view.transferStarting(f.dir.filePath("a.bin"), false);
        std::thread first([&] { view.reportOutcome(outcome(OutcomeKind::Verified)); });
        QTRY_VERIFY(d->progressStrip()->showsOutcome());
        first.join();
        QCOMPARE(alerts, 0);

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        view.transferStarting(f.dir.filePath("b.bin"), false);
        std::thread worker([&] { view.reportOutcome(outcome(OutcomeKind::Network)); });
        QTRY_COMPARE(alerts, 1);
        worker.join();
        QCOMPARE(d->progressStrip()->outcomeLabel()->fullText(), QStringLiteral("Failed: the service could not be reached"));
    }
};

QTEST_MAIN(ProgressTest)
#include "tst_app_progress.moc"
