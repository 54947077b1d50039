// The main window's two screens: start-up state, switches, Back, the grid and the button row.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include "app/buttonrow.h"
#include "app/downloadscreen.h"
#include "app/logview.h"
#include "app/notices.h"
#include "app/rowslayout.h"
#include "app/splashscreen.h"
#include "apptestkit.h"

using download::Button;
using download::Placement;

namespace {

// Equal minimum and maximum sizes are what stop the user from resizing a Qt window, so both are
// checked rather than the current size.
bool isFixed(QWidget *w, QSize size) { return w->minimumSize() == size && w->maximumSize() == size; }

// Geometry of every widget of the screen, relative to the window.
QList<QRect> screenGeometry(vellora::MainWindow &main)
{
    QList<QRect> rects;
    // isVisible() is false for a widget with a hidden ancestor, so the list holds just what is on
    // screen. Mapping to the window makes positions comparable at any nesting depth. The
    // rectangles come in child order, so two lists are equal only if that order matches as well.
    for (QWidget *w : main.downloadScreen()->findChildren<QWidget *>())
        if (w->isVisible())
            rects << QRect(w->mapTo(main.window(), QPoint(0, 0)), w->size());
    return rects;
}

} // namespace

// Each test that needs the main window builds its own ShellFixture, so no choice, log text or
// button state carries over from one test to the next.
class ScreensTest : public QObject {
    Q_OBJECT
private slots:
    void startUpShowsTheSplashScreen()
    {
        ShellFixture f;
        QWidget *w = f.main->window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Vellora Downloader"));
        QVERIFY(isFixed(w, QSize(900, 768)));
        QCOMPARE(w->size(), QSize(900, 768));
        QVERIFY(f.main->splash()->isVisible());
        QVERIFY(!f.main->downloadScreen()->isVisible());
        QVERIFY(!f.main->loadingPleaseWait()->isVisible());
        QVERIFY(!f.main->loadingPleaseLogin()->isVisible());
        QCOMPARE(f.state.choice, QString());
        QVERIFY(w->windowIcon().isNull());   // the icon is set on Windows only

        vellora::SplashScreen *s = f.main->splash();
        QCOMPARE(s->canvas()->size(), QSize(900, 768));
        QCOMPARE(s->canvas()->picture().size(), QSize(900, 768));
        // One pixel of tolerance is needed because QRect::center() rounds down for even sizes: a
        // button 200 wide starting at x = 100 ends at 299, and its centre is reported as 199, not
        // 200.
        QVERIFY(qAbs(s->downloadCodeButton()->geometry().center().x() - 200) <= 1);
        QVERIFY(qAbs(s->downloadCodeButton()->geometry().center().y() - 400) <= 1);
        QVERIFY(qAbs(s->loginButton()->geometry().center().x() - 200) <= 1);
        QVERIFY(qAbs(s->loginButton()->geometry().center().y() - 500) <= 1);
        QCOMPARE(s->downloadCodeButton()->text(), QStringLiteral("Easy Download"));
        QCOMPARE(s->loginButton()->text(), QStringLiteral("Brenmoor Login (SSO)"));
        QCOMPARE(s->versionLabel()->pos(), QPoint(20, 690));
        QCOMPARE(s->versionLabel()->text(), QStringLiteral("Vellora Downloader\nv9.8.7.2030-01-02"));

        // The tree and the Pause / Resume / Abort buttons exist from the start, hidden.
        vellora::DownloadScreen *d = f.main->downloadScreen();
        QVERIFY(d->ssoTree());
        QVERIFY(d->ssoTreeScroll());
        QCOMPARE(rowTexts(d), QStringList{"Download Now"});
        // isHidden() is used because the whole download screen is not visible yet: isVisible()
        // would be false for every button on it, whether or not the button itself had been hidden.
        for (Button b : {Button::Pause, Button::Resume, Button::Abort})
            QVERIFY(d->button(b)->isHidden());
    }

    void easyDownloadThenBack()
    {
        ShellFixture f;
        QWidget *w = f.main->window();
        vellora::DownloadScreen *d = f.main->downloadScreen();

        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        QCOMPARE(f.state.choice, QStringLiteral("code"));
        QVERIFY(d->isVisible());
        QVERIFY(!f.main->splash()->isVisible());
        QCOMPARE(w->size(), QSize(900, 768));
        // Leaving the splash screen lifts the fixed size. QWIDGETSIZE_MAX is Qt's value for no
        // upper limit, so the window can now grow freely but not shrink below 600 x 600.
        QCOMPARE(w->minimumSize(), QSize(600, 600));
        QCOMPARE(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(d->entryLabel()->text(), QStringLiteral("Enter download code here:"));
        QVERIFY(!d->ssoTree()->isVisible());
        QCOMPARE(d->logoLabel()->pos(), QPoint(10, 10));   // top-left of the top area, 10 px in
        // Layout changes are applied through posted events, so these must run before positions are
        // recorded; otherwise the reference list could hold geometry from before the first layout.
        QCoreApplication::processEvents();
        const QList<QRect> firstLayout = screenGeometry(*f.main);

        // What the user left on the screen survives Back; the window returns to 900 x 768, fixed.
        d->entry()->setText(QStringLiteral("https://example/data/x?sig=1"));
        d->logOutput()->appendLog(QStringLiteral("line one\n"));
        d->showButton(Button::Resume, Placement::Row);
        w->resize(1100, 900);
        QCoreApplication::processEvents();
        // The position is taken after the resize and compared after Back, which may change the
        // window's size but must not move it.
        const QPoint corner = w->pos();
        QTest::mouseClick(d->backButton(), Qt::LeftButton);
        QVERIFY(f.main->splash()->isVisible());
        QVERIFY(!d->isVisible());
        QCOMPARE(w->size(), QSize(900, 768));
        QVERIFY(isFixed(w, QSize(900, 768)));
        QCOMPARE(w->pos(), corner);
        // Back only switches screens; the last choice stays recorded until another one is made.
        QCOMPARE(f.state.choice, QStringLiteral("code"));

        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        QCOMPARE(d->entry()->text(), QStringLiteral("https://example/data/x?sig=1"));
        QCOMPARE(d->logOutput()->wholeText(), QStringLiteral("line one\n"));
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Resume"}));
        // Resume was shown after the reference was taken and would add a rectangle to the list.
        // With it gone and the window back at 900 x 768, the detour through 1100 x 900 must leave
        // no trace in the layout.
        d->hideButton(Button::Resume);
        QCoreApplication::processEvents();
        QCOMPARE(screenGeometry(*f.main), firstLayout);   // same layout as the first time
    }

    void ssoModeKeepsOneTreeAcrossSwitches()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        f.main->loadingPleaseLogin()->showCentred();
        // closeSplash() is called directly here instead of through a button click, so the test
        // sets the choice itself.
        f.state.choice = QStringLiteral("sso");
        f.main->closeSplash(QStringLiteral("sso"));
        QVERIFY(!f.main->loadingPleaseLogin()->isVisible());
        QVERIFY(d->ssoTree()->isVisible());
        QVERIFY(d->ssoTreeScroll()->isVisible());
        QCOMPARE(d->entryLabel()->text(), QStringLiteral("Enter download code here (optional):"));
        // The item serves as a marker: if a later switch rebuilt the tree, the item count checked
        // further down would be 0 instead of 1. The tree owns the item and deletes it.
        new QTreeWidgetItem(d->ssoTree(), QStringList{"folder-a"});
        QCoreApplication::processEvents();
        // The tree sits beside the logo and takes the width left over.
        const QRect tree = d->ssoTree()->geometry();
        QVERIFY(tree.left() > d->logoLabel()->geometry().right());
        QVERIFY(d->ssoTreeScroll()->geometry().left() >= tree.right());
        // QRect::right() is the last pixel inside the rectangle, that is left + width - 1. In a
        // frame 900 wide the last column is 899, and a 10 px margin puts the scroll bar's right
        // edge at 889.
        QCOMPARE(d->ssoTreeScroll()->geometry().right(), d->topFrame()->width() - 1 - 10);

        QTest::mouseClick(d->backButton(), Qt::LeftButton);
        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        // Choosing the code path after an SSO session does not take the tree away; only the label
        // text goes back to the plain wording.
        QVERIFY(d->ssoTree()->isVisible());
        QCOMPARE(d->ssoTree()->topLevelItemCount(), 1);
        QCOMPARE(d->entryLabel()->text(), QStringLiteral("Enter download code here:"));
        QTest::mouseClick(d->backButton(), Qt::LeftButton);
        f.main->closeSplash(QStringLiteral("sso"));
        // The tree is looked up by type under the whole window, so a second one created by any of
        // the switches would be counted even if it were hidden.
        QCOMPARE(f.main->window()->findChildren<QTreeWidget *>().size(), 1);
    }

    void logRowKeepsItsMinimumWhenShrunk()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        f.main->splashDownloadCodeClick();
        // Called when the splash screen has already been left, this brings the tree in as well, so
        // the top row is at its fullest when the window shrinks.
        f.main->closeSplash(QStringLiteral("sso"));
        // One line of 5000 characters without a break would push the window wider if the log
        // reported its content as a wanted size; the window must still accept 600 x 600.
        d->logOutput()->appendLog(QString(5000, QLatin1Char('x')));   // content asks for nothing
        f.main->window()->resize(600, 600);
        QCoreApplication::processEvents();
        QCOMPARE(f.main->window()->size(), QSize(600, 600));
        QVERIFY(d->logOutputFrame()->height() >= 200);
        QVERIFY(d->logOutput()->height() >= 190);   // 10 px below it

        // At 900 x 768 the top and log rows share what the entry and button rows leave over equally.
        f.main->window()->resize(900, 768);
        QCoreApplication::processEvents();
        const QList<int> natural = d->grid()->rowHeights(0 /* shrinks every weighted row to its floor */);
        QCOMPARE(natural.at(2), 200);
        // Each row's surplus is measured from its own starting height: the size hint for the top
        // row, the 200 px minimum for the log row. They may differ by one pixel when the space to
        // share is odd.
        const int extraTop = d->topFrame()->height() - d->topFrame()->sizeHint().height();
        const int extraLog = d->logOutputFrame()->height() - 200;
        QVERIFY2(qAbs(extraTop - extraLog) <= 1, qPrintable(QString("%1 vs %2").arg(extraTop).arg(extraLog)));
    }

    void rowsShareAndGiveUpHeightByWeight()
    {
        // The host is declared before the cell widgets and so is destroyed after them. In the
        // other order, a host that had become their parent would try to delete objects living on
        // the stack.
        QWidget host;
        auto *grid = new vellora::RowsLayout(&host);
        QWidget a, b, c, d;
        a.setFixedHeight(100);
        b.setFixedHeight(50);
        // With an ignored size policy this widget asks for no height, so row 2 gets its 200 px
        // from the row minimum alone.
        c.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        d.setFixedHeight(30);
        grid->addCell(0, &a, QMargins(0, 0, 0, 0));
        grid->addCell(1, &b, QMargins(0, 0, 0, 0));
        grid->addCell(2, &c, QMargins(0, 0, 0, 0));
        grid->addCell(3, &d, QMargins(0, 5, 0, 5));
        grid->setRowWeight(0, 1);
        grid->setRowWeight(2, 1);
        grid->setRowMinimumHeight(2, 200);
        // The natural heights are 100, 50, 200 (the row minimum) and 30 + 5 + 5 = 40, which add up
        // to exactly 390, so nothing is shared out or taken away.
        QCOMPARE(grid->rowHeights(390), (QList<int>{100, 50, 200, 40}));
        QCOMPARE(grid->rowHeights(590), (QList<int>{200, 50, 300, 40}));   // +100 each
        // Of the 201 px to share, each weighted row gets 100 and the odd pixel goes to row 2, the
        // later one.
        QCOMPARE(grid->rowHeights(591), (QList<int>{200, 50, 301, 40}));
        // The rows are 90 px short. Row 2 already stands at its minimum, so row 0 gives up all of
        // it, 100 - 90 = 10, even though its widget has a fixed height of 100.
        QCOMPARE(grid->rowHeights(300), (QList<int>{10, 50, 200, 40}));    // row 2 stops at 200
        // Here 190 px are missing, but row 0 can give only its 100. It stops at 0 and the heights
        // add up to 290, more than the 200 available, rather than any going negative.
        QCOMPARE(grid->rowHeights(200), (QList<int>{0, 50, 200, 40}));     // rows without weight stay
    }

    void buttonRowOrder()
    {
        ShellFixture f;
        vellora::DownloadScreen *d = f.main->downloadScreen();
        f.main->splashDownloadCodeClick();
        d->showButton(Button::Pause, Placement::Row);
        d->showButton(Button::Abort, Placement::Row);
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Pause", "Abort"}));
        d->showButton(Button::Pause, Placement::Row);   // already shown: stays where it stands
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Pause", "Abort"}));

        // Disabled before it is hidden, so that the check after it is shown again can tell whether
        // hiding or re-adding touched the enabled state.
        d->button(Button::Pause)->setEnabled(false);
        d->hideButton(Button::Pause);
        d->showButton(Button::Resume, Placement::Row);
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Abort", "Resume"}));
        d->hideButton(Button::Abort);
        d->showButton(Button::Pause, Placement::Row);   // shown again: goes to the end
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Resume", "Pause"}));
        QVERIFY(!d->button(Button::Pause)->isEnabled());   // hiding did not change its state
        d->hideButton(Button::Abort);                     // hiding a hidden button does nothing
        QCoreApplication::processEvents();

        // Left to right, 10 px apart from each other and from Download Now's right edge.
        const QRect dl = d->button(Button::Download)->geometry();
        const QRect resume = d->button(Button::Resume)->geometry();
        const QRect pause = d->button(Button::Pause)->geometry();
        // Since right() is the last pixel inside, the + 1 gives the first free column. If Download
        // Now covers 0 to 99, Resume starts at 110; if Resume then ends at 189, Pause starts at
        // 210, because the gap between those two is 20.
        QCOMPARE(resume.left(), dl.right() + 1 + 10);
        QCOMPARE(pause.left(), resume.right() + 1 + 20);
        QCOMPARE(dl.left(), 0);

        // The toolkit's default placement: on its own line below the row, centred.
        d->hideButton(Button::Resume);
        d->showButton(Button::Resume, Placement::Default);
        QCoreApplication::processEvents();
        const QRect below = d->button(Button::Resume)->geometry();
        QVERIFY(below.top() >= dl.bottom());
        QVERIFY(qAbs(below.center().x() - d->entryFrame()->width() / 2) <= 1);
        QCOMPARE(rowTexts(d), (QStringList{"Download Now", "Pause", "Resume"}));
    }

    void noticesAreCentredAndRaised()
    {
        ShellFixture f;
        QWidget *w = f.main->window();
        vellora::Notice *n = f.main->loadingPleaseWait();
        QCOMPARE(n->text(), QStringLiteral("Loading... Please Wait"));
        QCOMPARE(f.main->loadingPleaseLogin()->text(), QStringLiteral("Please Login in Browser"));
        n->showCentred();
        QVERIFY(n->isVisible());
        // The notice is a child of the window, so its geometry is in window coordinates and can be
        // compared with half the window's size: 450 and 384 at 900 x 768.
        QVERIFY(qAbs(n->geometry().center().x() - w->width() / 2) <= 1);
        QVERIFY(qAbs(n->geometry().center().y() - w->height() / 2) <= 1);
        // Qt keeps child widgets in stacking order within children(), and raising one moves it to
        // the end, so the last child is the topmost.
        QCOMPARE(w->children().last(), n);   // above both screens
        f.main->splashDownloadCodeClick();
        w->resize(700, 650);
        QCoreApplication::processEvents();
        // Shown a second time while still visible: the call must work out the centre from the new
        // width, 700 / 2 = 350, and not keep the old position.
        n->showCentred();
        QVERIFY(qAbs(n->geometry().center().x() - 350) <= 1);
        QCOMPARE(w->children().last(), n);
        n->hideNotice();
        // The second call checks that hiding a notice that is already hidden does no harm.
        n->hideNotice();
        QVERIFY(!n->isVisible());
    }
};

QTEST_MAIN(ScreensTest)
#include "tst_app_screens.moc"
