// The keyboard and the close prompt: Enter in the entry presses "Download Now", Tab leaves the log view
// and reaches every button; closing the window while a transfer runs asks first.
#include <atomic>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/closeguard.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/logview.h"
#include "app/progressstrip.h"
#include "app/screenview.h"
#include "apptestkit.h"
#include "download/transfers.h"

using download::Button;

namespace {

// Answers the next question box with the button of that text, remembering the question.
struct Answer {
    QString question;
    QStringList buttons;
    QTimer timer;
    explicit Answer(const QString &choice)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, choice] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            question = box->text();
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                buttons << b->text();
                if (b->text() == choice)
                    chosen = b;
            }
            timer.stop();
            if (chosen)
                chosen->click();
        });
        timer.start(20);
    }
};

// A stand-in transfer: runs until Pause is pressed for it, then ends as an engine honouring it does.
void startStandInTransfer(download::DownloadFlags &flags, std::atomic<bool> &honoured)
{
    flags.announceTransfer();
    download::startTransferWorker([&flags, &honoured] {
        while (flags.global_pause.load() == 0 && !download::stopRequested())
            QThread::msleep(5);
        flags.global_pause = 0;
        honoured = true;
    });
}

} // namespace

class KeysTest : public QObject {
    Q_OBJECT
private slots:
    void enterInTheEntryPressesDownloadNow()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        CountingDialogs dialogs;
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, [](const QUrl &) { return false; });
        vellora::DownloadScreen *d = f.main->downloadScreen();
        f.main->splashDownloadCodeClick();
        int presses = 0;
        QObject::connect(d->button(Button::Download), &QPushButton::clicked, [&] { ++presses; });
        Answer ok(QStringLiteral("OK"));   // the empty entry's "Error" box
        d->entry()->setFocus();
        QTest::keyClick(d->entry(), Qt::Key_Return);
        QCOMPARE(presses, 1);
        QCOMPARE(ok.question, QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired"));
        // While a transfer runs "Download Now" is off, and so is Enter.
        d->button(Button::Download)->setEnabled(false);
        QTest::keyClick(d->entry(), Qt::Key_Enter);
        QCOMPARE(presses, 1);
    }

    void tabLeavesTheLogViewAndReachesEveryButton()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        f.main->splashDownloadCodeClick();
        f.main->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.main->window()));
        d->showButton(Button::Pause, download::Placement::Row);
        d->showButton(Button::Abort, download::Placement::Row);
        d->progressStrip()->beginTransfer(f.dir.filePath("a.bin"), false);   // "Open folder" usable

        d->entry()->setFocus();
        QList<QWidget *> visited;
        for (int i = 0; i < 12 && !visited.contains(QApplication::focusWidget()); ++i) {
            visited << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        const QList<QWidget *> expected{d->entry(), d->button(Button::Download), d->button(Button::Pause),
                                        d->button(Button::Abort), d->progressStrip()->openFolderButton(),
                                        d->logOutput(), d->backButton(), d->helpButton()};
        QCOMPARE(visited, expected);
        // A Tab typed in the log view is no tab in its text.
        d->logOutput()->appendLog(QStringLiteral("line\n"));
        d->logOutput()->setFocus();
        QTest::keyClick(d->logOutput(), Qt::Key_Tab);
        QCOMPARE(d->logOutput()->wholeText(), QStringLiteral("line\n"));
        QCOMPARE(QApplication::focusWidget(), d->backButton());
    }

    void closingWhileATransferRunsAsksFirst()
    {
        ShellFixture f;
        QWidget *w = f.main->window();
        f.main->splashDownloadCodeClick();
        int pauses = 0;
        vellora::CloseGuard guard(w, [&] {
            ++pauses;
            f.state.flags.global_pause = 1;
        });
        std::atomic<bool> honoured{false};
        startStandInTransfer(f.state.flags, honoured);

        {
            Answer keep(QStringLiteral("Keep downloading"));
            w->close();
            QCOMPARE(keep.question, QStringLiteral("A download is running. Stop it and close the program?"));
            QCOMPARE(keep.buttons.size(), 2);
            QVERIFY(keep.buttons.contains(QStringLiteral("Stop and close")));
        }
        QVERIFY(w->isVisible());
        QCOMPARE(pauses, 0);
        QCOMPARE(download::runningTransfers(), 1);

        {
            Answer stop(QStringLiteral("Stop and close"));
            w->close();
            QCOMPARE(stop.question, QStringLiteral("A download is running. Stop it and close the program?"));
        }
        QCOMPARE(pauses, 1);
        QVERIFY(honoured);   // the transfer stopped as for a Pause before the window went
        QCOMPARE(download::runningTransfers(), 0);
        QTRY_VERIFY(!w->isVisible());

        // With nothing running the window closes without a question.
        w->show();
        Answer none(QStringLiteral("Stop and close"));
        w->close();
        QVERIFY(!w->isVisible());
        QCOMPARE(none.question, QString());
    }
};

QTEST_MAIN(KeysTest)
#include "tst_app_keys.moc"
