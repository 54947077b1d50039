// The buttons of both screens reach the sign-in and the download handlers with the real screen.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/buttonrow.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/logview.h"
#include "app/notices.h"
#include "app/screenview.h"
#include "app/splashscreen.h"
#include "apptestkit.h"

using download::Button;

// No test connects a button itself: each builds Handlers over the real window, clicks, and reads
// the effect from the shared state and the widgets.
class WiringTest : public QObject {
    Q_OBJECT
private slots:
    void failedSignInLeavesTheSplashScreen()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        CountingDialogs dialogs;
        int browserCalls = 0;
        // The opener answers false, which is how this test makes the sign-in fail without starting
        // a browser.
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, [&](const QUrl &) {
            ++browserCalls;
            return false;   // the browser cannot be opened
        });
        // Set before the click so that a failed sign-in that cleared or replaced the id would
        // show.
        f.state.userid = QStringLiteral("earlier-id");
        QTest::mouseClick(f.main->splash()->loginButton(), Qt::LeftButton);
        QCOMPARE(f.state.choice, QStringLiteral("sso"));
        QVERIFY(f.state.credential);   // the new credential stays
        QCOMPARE(f.state.userid, QStringLiteral("earlier-id"));
        QVERIFY(f.main->splash()->isVisible());
        QVERIFY(!f.main->downloadScreen()->isVisible());
        QVERIFY(!f.main->loadingPleaseLogin()->isVisible());
    }

    void downloadButtonRunsTheRequestOnTheScreen()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        CountingDialogs dialogs;
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, [](const QUrl &) { return false; });
        vellora::DownloadScreen *d = f.main->downloadScreen();
        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        // Some text has to be there first, or the empty log checked below would prove nothing.
        d->logOutput()->appendLog(QStringLiteral("old text"));

        // An empty entry is no blob link: the log is cleared and a warning box says so.
        BoxCloser closer;
        QTest::mouseClick(d->button(Button::Download), Qt::LeftButton);
        // There is no wait after the click, so a size of 1 also shows that the box was raised and
        // noted before the click returned.
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen.first().startsWith(QStringLiteral("Error|Could not find a valid Azure Blob file")));
        QCOMPARE(d->logOutput()->wholeText(), QString());
        // The bad entry is refused before any destination is asked for.
        QCOMPARE(dialogs.asked, 0);
        QCOMPARE(d->entry()->text(), QString());   // the program never writes the entry
    }

    void pauseAndAbortButtons()
    {
        ShellFixture f;
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        CountingDialogs dialogs;
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, [](const QUrl &) { return false; });
        vellora::DownloadScreen *d = f.main->downloadScreen();
        f.main->splashDownloadCodeClick();
        // No download runs here, so the test puts both buttons in the row itself. Their absence at
        // the end is then the work of the Abort click.
        view.showButton(Button::Pause, download::Placement::Row);
        view.showButton(Button::Abort, download::Placement::Row);

        QTest::mouseClick(d->button(Button::Pause), Qt::LeftButton);
        QCOMPARE(f.state.flags.global_pause.load(), 1);
        // Pause stays disabled after one press, so the same request cannot be made twice.
        QVERIFY(!d->button(Button::Pause)->isEnabled());
        QTest::mouseClick(d->button(Button::Abort), Qt::LeftButton);
        QCOMPARE(f.state.flags.global_abort.load(), 1);
        QVERIFY(!d->buttonRow().isShown(d->button(Button::Pause)));
        QVERIFY(!d->buttonRow().isShown(d->button(Button::Abort)));
        // The test never shows Resume, so this catches either click leaving it in the row.
        QVERIFY(!d->buttonRow().isShown(d->button(Button::Resume)));
    }
};

// The tests need real widgets, hence the main that creates a QApplication.
QTEST_MAIN(WiringTest)
#include "tst_app_wiring.moc"
