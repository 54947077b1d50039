// A warning box that a download worker raises while the UI thread waits for a sign-in answer can be
// answered by mouse and by keyboard; the worker and then the wait go on. The main window takes no input
// meanwhile.
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/screenview.h"
#include "apptestkit.h"
#include "signin/localwait.h"

using namespace std::chrono_literals;

class WaitInputTest : public QObject {
    Q_OBJECT
private slots:
    void workerBoxIsAnsweredDuringTheWait_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("mouse on OK") << false;
        QTest::newRow("Return key") << true;
    }

    void workerBoxIsAnsweredDuringTheWait()
    {
        QFETCH(bool, byKeyboard);
        ShellFixture f;
        QWidget *mainWindow = f.main->window();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
        QPushButton *mainButton = nullptr;
        for (QPushButton *b : mainWindow->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->text() == QLatin1String("Easy Download"))
                mainButton = b;
        }
        QVERIFY(mainButton);
        int mainPresses = 0;
        connect(mainButton, &QPushButton::clicked, this, [&] { ++mainPresses; });
        auto clickMainButton = [&] {
            QTest::mouseClick(mainWindow->windowHandle(), Qt::LeftButton, {},
                              mainButton->mapTo(mainWindow, mainButton->rect().center()));
        };

        vellora::ScreenView view(f.main->downloadScreen(), mainWindow);
        signin::LocalWait wait;
        std::atomic<bool> workerReturned{false};
        std::thread worker;
        bool finishCalled = false, answered = false, forcedShut = false;

        // Input reaches the main window as the window system delivers it: both held off.
        QTimer::singleShot(20, this, [&] {
            clickMainButton();
            QTest::keyClick(mainWindow->windowHandle(), Qt::Key_Space);
        });
        QTimer::singleShot(50, this, [&] {
            worker = std::thread([&] {
                view.warning(QStringLiteral("Warning"), QStringLiteral("Some files failed."));
                workerReturned = true;
            });
        });
        // The awaited answer comes while the box is open; the wait ends once the box is closed.
        QTimer::singleShot(250, this, [&] {
            finishCalled = true;
            wait.finish();
        });
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !finishCalled)
                return;
            user.stop();
            QVERIFY(QTest::qWaitForWindowExposed(box));
            clickMainButton();   // still held off
            if (byKeyboard) {
                QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            } else {
                QAbstractButton *ok = box->button(QMessageBox::Ok);
                QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, ok->mapTo(box, ok->rect().center()));
            }
            answered = true;
            // Should the box have ignored the user, close it so that the test can end and report.
            QTimer::singleShot(3000, box, [&forcedShut, box] {
                forcedShut = true;
                box->done(QMessageBox::Ok);
            });
        });
        user.start(20);

        const signin::LocalWait::End end = wait.run(20s);
        if (worker.joinable())
            worker.join();
        QCOMPARE(end, signin::LocalWait::End::Finished);
        QVERIFY(answered);
        QVERIFY2(!forcedShut, "the box took no input");
        QVERIFY(workerReturned);
        QCOMPARE(mainPresses, 0);
        QVERIFY(!QApplication::activeModalWidget());

        // Once the wait is over the main window takes input again.
        clickMainButton();
        QCOMPARE(mainPresses, 1);
    }
};

QTEST_MAIN(WaitInputTest)
#include "tst_app_waitinput.moc"
