// The screen as the download workers see it: calls from another thread run on the UI thread, whole and
// in order; a warning holds its worker until closed; shutdown never leaves a worker waiting.
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/downloadscreen.h"
#include "app/buttonrow.h"
#include "app/logview.h"
#include "app/screenview.h"
#include "app/shutdown.h"
#include "apptestkit.h"
#include "download/transfers.h"

using download::Button;
using download::Placement;

namespace {

} // namespace

class ScreenViewTest : public QObject {
    Q_OBJECT
private slots:
    void workerCallsArriveWholeAndInOrder()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        vellora::ScreenView view(d, f.main->window());
        // Atomic because the UI thread polls it while the worker runs. The string list needs no
        // lock, as it is read only after join().
        std::atomic<bool> done{false};
        QStringList seenFromWorker;
        std::thread worker([&] {
            view.setButtonEnabled(Button::Download, false);
            view.showButton(Button::Pause, Placement::Row);
            view.showButton(Button::Abort, Placement::Row);
            for (int i = 0; i < 500; ++i) {
                view.appendLog(QStringLiteral("line %1 of a longer output text\n").arg(i));
                view.scrollLogToEnd();
            }
            // A second progress text replaces the first instead of following it, which is why the
            // expected log ends in 100% alone, with no trace of 50%.
            view.showProgress(QStringLiteral("50%"));
            view.showProgress(QStringLiteral("100%"));
            view.hideButton(Button::Pause);
            view.showButton(Button::Resume, Placement::Row);
            // Reading returns a value, so the worker has to wait for the UI thread here, and the
            // text must already contain everything it sent before.
            seenFromWorker << view.logText();
            view.setButtonEnabled(Button::Download, true);
            done = true;
        });
        // Waiting has to process events, since the worker's calls are carried out by this thread.
        // Calling join() first would leave each side waiting for the other.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        worker.join();

        QString expected;
        for (int i = 0; i < 500; ++i)
            expected += QStringLiteral("line %1 of a longer output text\n").arg(i);
        expected += QStringLiteral("100%");
        QCOMPARE(d->logOutput()->wholeText(), expected);
        QCOMPARE(seenFromWorker.value(0), expected);
        // Pause and Abort were added, then Pause was hidden and Resume added at the end, so this
        // order also shows that the button calls were not reordered.
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Abort", "Resume"}));
        QVERIFY(d->button(Button::Download)->isEnabled());
    }

    void uiThreadCallsActDirectly()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        // No events are processed between these calls and the check, so the result is right only
        // if each call has taken effect by the time it returns; calls queued for later would leave
        // the log empty.
        view.appendLog(QStringLiteral("a"));
        view.clearLog();
        view.appendLog(QStringLiteral("b\n"));
        QCOMPARE(view.logText(), QStringLiteral("b\n"));
        view.setButtonEnabled(Button::Pause, false);
        QVERIFY(!f.main->downloadScreen()->button(Button::Pause)->isEnabled());
    }

    void warningHoldsTheWorkerUntilClosed()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            view.warning(QStringLiteral("Error"), QStringLiteral("Download failed"));
            returned = true;
        });
        // The box runs its own event loop; a timer inside that loop looks at it and closes it.
        QString title, text;
        int buttons = 0;
        bool heldWhileOpen = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            buttons = box->buttons().size();
            // Gives the worker 100 ms to run on while the box is still open. If warning() did not
            // hold it, the flag would be set by now and heldWhileOpen would become false.
            QThread::msleep(100);
            heldWhileOpen = !returned;
            // Stopped before the click so that the timer cannot fire again and overwrite the
            // recorded values.
            closer.stop();
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(returned, 20000);
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(text, QStringLiteral("Download failed"));
        QCOMPARE(buttons, 1);
        QVERIFY(heldWhileOpen);
        worker.join();
    }

    void shutdownLetsWorkersFinish()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        std::atomic<int> appended{0};
        std::atomic<bool> warned{false};
        // Started through the transfer module rather than as a bare thread, because
        // stopTransfersAndWait() below is what waits for it.
        download::startTransferWorker([&] {
            for (int i = 0; i < 50; ++i) {
                view.appendLog(QStringLiteral("x\n"));
                ++appended;
            }
            view.warning(QStringLiteral("Error"), QStringLiteral("nobody will read this"));
            warned = true;
        });
        // The event loop has ended (window closed); the wait still runs the worker's screen calls.
        f.main->window()->close();
        // Must come before the wait: from here on a warning has to return without opening a box.
        // Nobody is left to close one, so the worker would stay in warning() and the wait could
        // not end with its work done.
        view.setShuttingDown();
        QCOMPARE(vellora::stopTransfersAndWait(view, 20000), 0);
        // The counter goes up only after appendLog() has returned, so 50 means that no call was
        // left hanging, although the window was already closed.
        QCOMPARE(appended.load(), 50);
        QVERIFY(warned);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(ScreenViewTest)
#include "tst_app_screenview.moc"
