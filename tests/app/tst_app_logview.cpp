// The log view: its four operations, the progress line, wrapping and the linked scrollbar.
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "app/logview.h"
#include "app/scrolllink.h"

using vellora::LogView;

class LogViewTest : public QObject {
    Q_OBJECT
private slots:
    void appendsCharacterForCharacter()
    {
        LogView log;
        QVERIFY(!log.isReadOnly());
        QCOMPARE(log.maximumBlockCount(), 0);
        log.appendLog(QStringLiteral("Downloading...\n"));
        log.appendLog(QStringLiteral("no line end"));
        log.appendLog(QStringLiteral(" - same line\n\n"));
        log.appendLog(QString());
        const QString odd = QStringLiteral("tab\there, nbsp\u00a0here, \u00e9\u4e2d\U0001F600\n");
        log.appendLog(odd);
        QCOMPARE(log.wholeText(),
                 QStringLiteral("Downloading...\nno line end - same line\n\n") + odd);
        log.clearLog();
        QCOMPARE(log.wholeText(), QString());
        log.appendLog(QStringLiteral("after clear"));
        QCOMPARE(log.wholeText(), QStringLiteral("after clear"));
    }

    void typedTextIsPartOfTheWholeText()
    {
        LogView log;
        log.show();
        log.appendLog(QStringLiteral("tool output\n"));
        log.moveCursor(QTextCursor::End);
        log.appendLog(QStringLiteral("still waiting for its frame\n"));
        QTest::keyClicks(&log, QStringLiteral("my note"));   // lands after everything appended so far
        QTest::keyClick(&log, Qt::Key_Return);
        log.appendLog(QStringLiteral("more output\n"));
        QCOMPARE(log.wholeText(),
                 QStringLiteral("tool output\nstill waiting for its frame\nmy note\nmore output\n"));
    }

    void progressReplacesItselfUntilTheNextAppend()
    {
        LogView log;
        log.appendLog(QStringLiteral("Downloading...\n"));
        log.showProgress(QStringLiteral("10 %"));
        log.showProgress(QStringLiteral("20 %"));
        QCOMPARE(log.wholeText(), QStringLiteral("Downloading...\n20 %"));
        log.appendLog(QStringLiteral("\nDone\n"));
        log.showProgress(QStringLiteral("next"));
        QCOMPARE(log.wholeText(), QStringLiteral("Downloading...\n20 %\nDone\nnext"));
        log.clearLog();
        log.showProgress(QStringLiteral("fresh"));
        QCOMPARE(log.wholeText(), QStringLiteral("fresh"));
    }

    // The user types or cuts somewhere around the progress count; the counts that follow replace only
    // the count the program wrote, wherever the typing has moved it, and delete nothing typed.
    void typingAroundTheCountIsKept_data()
    {
        const QString header = QStringLiteral("Downloading...\n\n/d/f.bin\nDownloading 100 MB chunks: ");
        const int count = header.size();   // where the count "0/3" starts
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("cut");      // characters removed with Backspace at `at`, before typing
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed before the header")
            << header << 0 << 0 << "my note\n" << "my note\n" + header + "2/3\nDone\n";
        QTest::newRow("typed at the count's start") << header << count << 0 << "x" << header + "x2/3\nDone\n";
        QTest::newRow("typed after the count")
            << header << count + 3 << 0 << " mine" << header + "2/3 mine\nDone\n";
        QTest::newRow("typed into the count") << header << count + 2 << 0 << "x" << header + "0/x32/3\nDone\n";
        QTest::newRow("header cut short") << header << count << 3 << "" << header.chopped(3) + "2/3\nDone\n";
        QTest::newRow("count cut") << header << count + 3 << 3 << "" << header + "2/3\nDone\n";
    }

    void typingAroundTheCountIsKept()
    {
        QFETCH(QString, header);
        QFETCH(int, at);
        QFETCH(int, cut);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        LogView log;
        log.show();
        log.appendLog(header);
        log.showProgress(QStringLiteral("0/3"));
        QTextCursor cursor = log.textCursor();
        cursor.setPosition(at);
        log.setTextCursor(cursor);
        for (int i = 0; i < cut; ++i)
            QTest::keyClick(&log, Qt::Key_Backspace);
        for (const QChar c : typed) {
            if (c == QLatin1Char('\n'))
                QTest::keyClick(&log, Qt::Key_Return);
            else
                QTest::keyClicks(&log, QString(c));
        }
        log.showProgress(QStringLiteral("1/3"));
        log.showProgress(QStringLiteral("2/3"));
        log.appendLog(QStringLiteral("\nDone\n"));
        QCOMPARE(log.wholeText(), expected);
    }

    void longLinesWrapInsideWords()
    {
        LogView log;
        log.resize(300, 200);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QCOMPARE(log.wordWrapMode(), QTextOption::WrapAnywhere);
        QCOMPARE(log.lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(log.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // One "word" far wider than the view, and a line with a word that would fit on a line of its own.
        log.appendLog(QString(400, QLatin1Char('a')) + QLatin1Char('\n'));
        log.appendLog(QString(30, QLatin1Char('b')) + QLatin1Char(' ') + QString(30, QLatin1Char('c')));
        log.wholeText();   // takes in what waits for the next frame
        QCoreApplication::processEvents();
        const QTextBlock first = log.document()->firstBlock();
        QVERIFY(first.layout()->lineCount() > 3);
        // Wrapping at any character fills each line up to the edge: the first line holds many a's.
        QVERIFY(first.layout()->lineAt(0).textLength() > 10);
        const QTextBlock second = first.next();
        QVERIFY(second.layout()->lineCount() >= 2);
        // The break falls where the edge is, not at the space between the two words.
        QVERIFY(second.layout()->lineAt(0).textLength() != 31);
    }

    void scrollToEndMovesTheLinkedBar()
    {
        QWidget host;
        LogView log(&host);
        QScrollBar bar(Qt::Vertical, &host);
        vellora::linkVerticalScrollBar(&log, &bar);
        log.setGeometry(0, 0, 300, 150);
        bar.setGeometry(300, 0, 15, 150);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        for (int i = 0; i < 300; ++i)
            log.appendLog(QStringLiteral("line %1\n").arg(i));
        log.scrollLogToEnd();
        QTRY_VERIFY(bar.maximum() > 0);
        QTRY_COMPARE(bar.value(), bar.maximum());
        // A burst of lines, each followed by a scroll, ends with the end in sight.
        for (int i = 0; i < 100; ++i) {
            log.appendLog(QStringLiteral("burst %1\n").arg(i));
            log.scrollLogToEnd();
        }
        QTRY_COMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
        QTRY_COMPARE(bar.value(), bar.maximum());
        QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
        // Dragging the bar scrolls the view.
        bar.setValue(0);
        QCOMPARE(log.verticalScrollBar()->value(), 0);
        
    }
};

QTEST_MAIN(LogViewTest)
#include "tst_app_logview.moc"
