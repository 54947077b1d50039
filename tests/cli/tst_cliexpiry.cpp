// A code that runs out before the download can end: warned once, early; the closing text when it did.
#include <QtTest>

#include "cli/cliexpiry.h"
#include "cli/cliview.h"
#include "cli/progresswatch.h"

using vellora::cli::ExpiryWatch;

class TestExpiry : public QObject {
    Q_OBJECT
private slots:
    void warnsOnceWhenTheCodeRunsOutFirst_data();
    void warnsOnceWhenTheCodeRunsOutFirst();
    void spans_data();
    void spans();
    void expiredMidway();
    void watchJudgesTheStartOnce();
};

void TestExpiry::warnsOnceWhenTheCodeRunsOutFirst_data()
{
    QTest::addColumn<qint64>("expiresInS");   // -1: the code names no expiry
    QTest::addColumn<qint64>("bytesLeft");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("warning");     // "" for none
    QTest::newRow("enough time") << qint64(3600) << qint64(100) << 1.0 << "";
    QTest::newRow("the issue's example") << qint64(40 * 60) << qint64(80 * 60) << 1.0
                                         << "This code expires in 40 min; at the current rate the download needs about 1 h 20 min.";
    QTest::newRow("rate not known yet") << qint64(10) << qint64(1000) << 0.0 << "";
    QTest::newRow("no expiry in the code") << qint64(-1) << qint64(1000) << 1.0 << "";
    QTest::newRow("already expired") << qint64(-60) << qint64(1000) << 1.0
                                     << "This code has expired; the service may refuse the rest of the download.";
}

void TestExpiry::warnsOnceWhenTheCodeRunsOutFirst()
{
    QFETCH(qint64, expiresInS);
    QFETCH(qint64, bytesLeft);
    QFETCH(double, rate);
    QFETCH(QString, warning);
    const QDateTime now(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
    ExpiryWatch watch(expiresInS == -1 ? QDateTime() : now.addSecs(expiresInS));
    const std::optional<QString> first = watch.check(bytesLeft, rate, now);
    QCOMPARE(first.value_or(QString()), warning);
    // Said once: the next look says nothing, whatever it finds.
    QVERIFY(!watch.check(bytesLeft * 10, rate, now.addSecs(1)));
}

void TestExpiry::spans_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << qint64(45) << "45 s";
    QTest::newRow("minutes, rounded") << qint64(40 * 60 + 29) << "40 min";
    QTest::newRow("hours and minutes") << qint64(80 * 60) << "1 h 20 min";
    QTest::newRow("whole hours") << qint64(2 * 3600) << "2 h";
    QTest::newRow("days") << qint64(3 * 86400) << "3 days";
}

void TestExpiry::spans()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(vellora::cli::spanText(seconds), text);
}

void TestExpiry::expiredMidway()
{
    const QDateTime at(QDate(2026, 12, 17), QTime(5, 33), Qt::UTC);
    for (const bool folder : {false, true}) {
        const QString text = vellora::cli::expiredMidwayText(at, false, folder);
        QVERIFY2(text.startsWith("The download code expired at ") && text.contains("(05:33 UTC)"), qPrintable(text));
        QVERIFY(text.endsWith("everything received is kept. Run the same command with a new code to go on."));
    }
    QVERIFY(vellora::cli::expiredMidwayText({}, true, true).startsWith("The download code expired; the files AzCopy"));
    QVERIFY(vellora::cli::expiredMidwayText({}, true, false).startsWith("The download code expired; AzCopy cannot take up"));
}

// A running download's typed progress: judged once, as soon as a rate has been measured for a second
// (not while the bytes stand still), and never again, however the rate changes later.
void TestExpiry::watchJudgesTheStartOnce()
{
    std::FILE *err = std::tmpfile();
    QVERIFY(err);
    vellora::cli::TerminalView::Streams streams;
    streams.out = err;
    streams.err = err;
    vellora::cli::TerminalView view(streams);
    const QDateTime now(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
    vellora::cli::ProgressWatch watch(view, nullptr, now.addSecs(40 * 60), false);
    const auto at = [&](qint64 ms, qint64 done) {
        download::TransferProgress p;
        p.bytesDone = done;
        p.bytesTotal = 4800;
        p.filesTotal = 1;
        watch.observe(p, ms, now.addMSecs(ms));
    };
    const auto written = [&] {
        std::fflush(err);
        std::rewind(err);
        QByteArray text(4096, '\0');
        text.truncate(qint64(std::fread(text.data(), 1, size_t(text.size()), err)));
        return QString::fromLocal8Bit(text);
    };
    at(0, 0);
    at(400, 0);
    at(1000, 0);     // nothing has come yet: no rate to judge by
    QCOMPARE(written(), QString());
    at(2000, 2);     // a byte a second: the rest needs about 1 h 20 min
    QCOMPARE(written(), QString("This code expires in 40 min; at the current rate the download needs about 1 h 20 min.\n"));
    at(60000, 3);    // slower still, but judged already
    QCOMPARE(written().count("This code expires"), 1);
    std::fclose(err);
}

QTEST_GUILESS_MAIN(TestExpiry)
#include "tst_cliexpiry.moc"
