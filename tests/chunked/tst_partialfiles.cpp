// Partial files on their own: the names a folder download gives them (never the name of another blob
// of the folder, of another file's partial file or of its record), and the record that locks a
// partial file and says which version of the blob it holds.
#include <QTemporaryDir>
#include <QtTest>

#include "chunkedtestkit.h"
#include "download/folderfiles.h"
#include "download/partialrecord.h"

using download::PartialRecord;

class TestPartialFiles : public QObject {
    Q_OBJECT
private slots:
    void partialNames_data();
    void partialNames();
    void recordLocksAndLeavesWithThePartialFile();
    void recordDecidesWhatIsContinued_data();
    void recordDecidesWhatIsContinued();
};

void TestPartialFiles::partialNames_data()
{
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QStringList>("partials");
    QTest::newRow("no clash") << QStringList{"d/a", "d/b"} << QStringList{"d/a.tmp", "d/b.tmp"};
    QTest::newRow("a blob named like a partial file")
        << QStringList{"d/x", "d/x.tmp"} << QStringList{"d/x.tmp.tmp", "d/x.tmp.tmp.tmp"};
    QTest::newRow("a blob named like a record") << QStringList{"d/x", "d/x.tmp.etag"} << QStringList{"d/x.tmp.tmp", "d/x.tmp.etag.tmp"};
    QTest::newRow("names that differ in case only") << QStringList{"d/X", "d/x.TMP"} << QStringList{"d/X.tmp.tmp", "d/x.TMP.tmp.tmp"};
    QTest::newRow("other folders do not clash") << QStringList{"d/x", "e/x.tmp"} << QStringList{"d/x.tmp", "e/x.tmp.tmp"};
}

void TestPartialFiles::partialNames()
{
    QFETCH(QStringList, destinations);
    QFETCH(QStringList, partials);
    const QHash<QString, QString> got = download::partialPaths(destinations);
    QStringList inOrder;
    for (const QString &d : destinations)
        inOrder << got.value(d);
    QCOMPARE(inOrder, partials);
}

void TestPartialFiles::recordLocksAndLeavesWithThePartialFile()
{
    QTemporaryDir dir;
    const QString partial = dir.filePath("f.bin.tmp");
    QString why;
    {
        PartialRecord first(partial);
        QVERIFY(first.lock(&why));
        PartialRecord second(partial);
        QVERIFY(!second.lock(&why));
        QVERIFY2(why.contains("another transfer"), qPrintable(why));
        QVERIFY(first.write({"\"0x1\"", 42}, &why));
        QVERIFY(chunkedtest::writeFile(partial, "abc"));
    }
    // The partial file stays, and so does its record, readable by the next holder.
    QVERIFY(QFile::exists(PartialRecord::pathFor(partial)));
    {
        PartialRecord next(partial);
        QVERIFY(next.lock(&why));
        QCOMPARE(next.read(), std::optional<PartialRecord::Version>(PartialRecord::Version{"\"0x1\"", 42}));
        QVERIFY(QFile::remove(partial));
    }
    // Its partial file gone, the record goes too.
    QVERIFY(!QFile::exists(PartialRecord::pathFor(partial)));

    // A file of the record's name that is no record stays as it is, and the download does not start.
    QVERIFY(chunkedtest::writeFile(PartialRecord::pathFor(partial), "my notes"));
    {
        PartialRecord blocked(partial);
        QVERIFY(!blocked.lock(&why));
        QVERIFY2(why.contains("in the way"), qPrintable(why));
    }
    QCOMPARE(chunkedtest::fileBytes(PartialRecord::pathFor(partial)), QByteArray("my notes"));
}

void TestPartialFiles::recordDecidesWhatIsContinued_data()
{
    QTest::addColumn<QByteArray>("recorded");   // "" for no record
    QTest::addColumn<qint64>("recordedLength");
    QTest::addColumn<bool>("continued");
    QTest::newRow("same version") << QByteArray("\"v1\"") << qint64(100) << true;
    QTest::newRow("no record (an earlier program's partial file)") << QByteArray() << qint64(0) << true;
    QTest::newRow("other ETag") << QByteArray("\"v0\"") << qint64(100) << false;
    QTest::newRow("other length") << QByteArray("\"v1\"") << qint64(99) << false;
}

void TestPartialFiles::recordDecidesWhatIsContinued()
{
    QFETCH(QByteArray, recorded);
    QFETCH(qint64, recordedLength);
    QFETCH(bool, continued);
    QTemporaryDir dir;
    const QString partial = dir.filePath("f.bin.tmp");
    QVERIFY(chunkedtest::writeFile(partial, "0123456789"));
    PartialRecord record(partial);
    QString why;
    QVERIFY(record.lock(&why));
    if (!recorded.isEmpty())
        QVERIFY(record.write({recorded, recordedLength}, &why));
    qint64 aborted = 10;
    QString logLine;
    QCOMPARE(record.prepare({"\"v1\"", 100}, &aborted, &logLine), QString());
    QCOMPARE(QFile::exists(partial), continued);
    QCOMPARE(aborted, continued ? 10 : 0);
    QCOMPARE(logLine.isEmpty(), continued);
    QCOMPARE(record.read(), std::optional<PartialRecord::Version>(PartialRecord::Version{"\"v1\"", 100}));
}

QTEST_GUILESS_MAIN(TestPartialFiles)
#include "tst_partialfiles.moc"
