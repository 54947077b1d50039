// Partial file names of a folder download: never the name of another blob of the folder, of another
// file's partial file or of its record.
#include <QtTest>

#include "download/folderfiles.h"

class TestFolderFiles : public QObject {
    Q_OBJECT
private slots:
    void partialNames_data();
    void partialNames();
};

// The order of the destinations matters. In the second row d/x cannot take d/x.tmp, a blob, and
// gets d/x.tmp.tmp; d/x.tmp then finds that name taken and moves one further.
void TestFolderFiles::partialNames_data()
{
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QStringList>("partials");
    QTest::newRow("no clash") << QStringList{"d/a", "d/b"} << QStringList{"d/a.tmp", "d/b.tmp"};
    QTest::newRow("a blob named like a partial file")
        << QStringList{"d/x", "d/x.tmp"} << QStringList{"d/x.tmp.tmp", "d/x.tmp.tmp.tmp"};
    // Here d/x.tmp itself is free, but its record would be d/x.tmp.etag, which is a blob.
    QTest::newRow("a blob named like a record") << QStringList{"d/x", "d/x.tmp.etag"} << QStringList{"d/x.tmp.tmp", "d/x.tmp.etag.tmp"};
    // On a file system that ignores case, d/X.tmp and d/x.TMP are one file.
    QTest::newRow("names that differ in case only") << QStringList{"d/X", "d/x.TMP"} << QStringList{"d/X.tmp.tmp", "d/x.TMP.tmp.tmp"};
    QTest::newRow("other folders do not clash") << QStringList{"d/x", "e/x.tmp"} << QStringList{"d/x.tmp", "e/x.tmp.tmp"};
}

void TestFolderFiles::partialNames()
{
    QFETCH(QStringList, destinations);
    QFETCH(QStringList, partials);
    const QHash<QString, QString> got = download::partialPaths(destinations);
    QStringList inOrder;
    // The hash has no order, so the results are looked up by destination; a missing one gives an
    // empty string and fails the comparison.
    for (const QString &d : destinations)
        inOrder << got.value(d);
    QCOMPARE(inOrder, partials);
}

QTEST_GUILESS_MAIN(TestFolderFiles)
#include "tst_folderfiles.moc"
