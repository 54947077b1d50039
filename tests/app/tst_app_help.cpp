// Help windows: text per mode, bold headings, read-only, size in characters, independent windows.
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include "app/downloadscreen.h"
#include "app/helptext.h"
#include "app/helpwindow.h"
#include "apptestkit.h"

namespace {

QList<int> boldLines(QTextEdit *text)
{
    QList<int> bold;
    int n = 0;
    for (QTextBlock b = text->document()->firstBlock(); b.isValid(); b = b.next(), ++n) {
        bool anyBold = false;
        // One bold fragment is enough to list the line, so stray bold inside body text shows up
        // too. An empty line has no fragments and is not listed.
        for (auto it = b.begin(); !it.atEnd(); ++it)
            anyBold = anyBold || it.fragment().charFormat().font().bold();
        if (anyBold)
            bold << n + 1;
    }
    return bold;
}

// Every character of the line is bold Arial 14.
bool wholeLineIsHeading(QTextEdit *text, int line)
{
    // Turns the 1-based line into Qt's 0-based block number.
    const QTextBlock b = text->document()->findBlockByNumber(line - 1);
    // A block's length counts its separator, so an empty line has length 1. Without this check the
    // loop would find nothing to reject and an empty line would pass as a heading.
    if (b.length() <= 1)
        return false;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QFont font = it.fragment().charFormat().font();
        if (!font.bold() || font.family() != QLatin1String("Arial") || font.pointSize() != 14)
            return false;
    }
    return true;
}

} // namespace

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void textAndHeadingsPerMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("heading1");
        QTest::addColumn<QString>("heading10");
        QTest::newRow("sso") << "sso" << 22 << "Brenmoor SSO Instructions" << "Brenmoor SSO Troubleshooting and FAQ";
        QTest::newRow("code") << "code" << 19 << "Easy Download Code Instructions"
                              << "Easy Download Code Troubleshooting and FAQ";
    }
    void textAndHeadingsPerMode()
    {
        QFETCH(QString, mode);
        QFETCH(int, lines);
        QFETCH(QString, heading1);
        QFETCH(QString, heading10);
        const vellora::Settings s = ShellFixture::testSettings();
        vellora::HelpWindow help(mode, s, nullptr);
        QCOMPARE(help.windowTitle(), QStringLiteral("Help"));
        QTextEdit *text = help.textArea();
        // The expected text comes from the same functions and settings, so the literal headings
        // and line counts of the data rows are what pin the content.
        QCOMPARE(text->toPlainText(), vellora::helptext(mode, s) + vellora::troubleshooting(mode, s));
        QCOMPARE(text->document()->blockCount(), lines);
        QCOMPARE(text->document()->findBlockByNumber(0).text(), heading1);
        QCOMPARE(text->document()->findBlockByNumber(9).text(), heading10);
        // Exact equality also rules out bold anywhere between or after the two headings.
        QCOMPARE(boldLines(text), (QList<int>{1, 10}));
        QVERIFY(wholeLineIsHeading(text, 1));
        QVERIFY(wholeLineIsHeading(text, 10));
        QCOMPARE(text->document()->findBlockByNumber(2).charFormat().font().pointSize(), 14);
        QVERIFY(text->isReadOnly());
        QCOMPARE(help.closeButton()->text(), QStringLiteral("Close"));
    }

    void sizedInCharactersAndTypingChangesNothing()
    {
        const vellora::Settings s = ShellFixture::testSettings();
        vellora::HelpWindow help(QStringLiteral("sso"), s, nullptr);
        help.show();
        // Sizes are measured once the window is on screen, when its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        QTextEdit *text = help.textArea();
        const QFontMetrics fm(text->font());
        // The bounds leave less than two characters of width, and below less than one line of
        // height, beyond 80 by 24. With a digit 8 pixels wide, the width must be from 640 to 655.
        QVERIFY(text->width() >= 80 * fm.horizontalAdvance(QLatin1Char('0')));
        QVERIFY(text->width() < 82 * fm.horizontalAdvance(QLatin1Char('0')));
        QVERIFY(text->height() >= 24 * fm.lineSpacing());
        QVERIFY(text->height() < 25 * fm.lineSpacing());
        QVERIFY(help.scrollBar()->isVisible());

        const QString before = text->toPlainText();
        // Focus goes to the text first, so that the keys are tried where a user's typing would
        // land.
        text->setFocus();
        QTest::keyClicks(text, QStringLiteral("typed"));
        QTest::keyClick(text, Qt::Key_Delete);
        QCOMPARE(text->toPlainText(), before);

        // Enlarging the window adds empty space only.
        const QSize textSize = text->size();
        help.resize(help.width() + 300, help.height() + 200);
        // Handles pending layout events, so the comparison sees the size after the enlargement has
        // taken effect.
        QCoreApplication::processEvents();
        QCOMPARE(text->size(), textSize);
    }

    void eachPressOpensItsOwnWindow()
    {
        ShellFixture f;
        f.main->splashDownloadCodeClick();
        // QPointer becomes null when its window is destroyed, which is how the end of this test
        // tells closed windows from open ones. One window is opened by the direct call and the
        // other by a real click.
        QPointer<vellora::HelpWindow> codeHelp = f.main->onHelpButtonClicked();
        QTest::mouseClick(f.main->downloadScreen()->helpButton(), Qt::LeftButton);
        QList<vellora::HelpWindow *> windows = f.main->window()->findChildren<vellora::HelpWindow *>();
        QCOMPARE(windows.size(), 2);
        for (vellora::HelpWindow *h : windows) {
            QVERIFY(h->isVisible());
            // Each is a child of the main window, as findChildren shows, yet still a top-level
            // window of its own.
            QVERIFY(h->isWindow());
            QVERIFY(!h->isModal());
        }
        // Picks whichever window is not codeHelp, so the test does not depend on the order of the
        // children.
        QPointer<vellora::HelpWindow> second = windows.at(0) == codeHelp ? windows.at(1) : windows.at(0);

        // Back leaves help windows open; after a switch to "sso", Help shows the other text.
        QTest::mouseClick(f.main->downloadScreen()->backButton(), Qt::LeftButton);
        QVERIFY(codeHelp && codeHelp->isVisible());
        // Both the stored choice and the screen are switched, as the choice alone would not change
        // the screen.
        f.state.choice = QStringLiteral("sso");
        f.main->closeSplash(QStringLiteral("sso"));
        QPointer<vellora::HelpWindow> ssoHelp = f.main->onHelpButtonClicked();
        QCOMPARE(ssoHelp->textArea()->document()->firstBlock().text(), QStringLiteral("Brenmoor SSO Instructions"));
        QCOMPARE(codeHelp->textArea()->document()->firstBlock().text(),
                 QStringLiteral("Easy Download Code Instructions"));

        // Close destroys that window and no other.
        QTest::mouseClick(codeHelp->closeButton(), Qt::LeftButton);
        // Waits, since the destruction may happen only once the event loop runs again.
        QTRY_VERIFY(codeHelp.isNull());
        QVERIFY(second && second->isVisible());
        QVERIFY(ssoHelp && ssoHelp->isVisible());
        QVERIFY(f.main->window()->isVisible());
    }
};

// Supplies main() with an application object and runs the private slots; the .moc include that
// follows is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(HelpTest)
#include "tst_app_help.moc"
