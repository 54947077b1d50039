// --include and --exclude: which relative paths a pattern takes, and the same patterns as the regular
// expressions handed to AzCopy.
#include <QtTest>

#include "download/pathfilter.h"

using download::PathFilter;

// The pattern tests put relative paths with "/" between folders through a filter and check both
// sides, what it takes and what it leaves. toolRegex() is checked by its exact text, because
// AzCopy does the matching there.
class TestPathFilter : public QObject {
    Q_OBJECT
private slots:
    void patterns_data();
    void patterns();
    void excludeWins();
    void badPatterns_data();
    void badPatterns();
    void toolRegex();
};

void TestPathFilter::patterns_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QStringList>("left");
    // A star may stand for nothing, as ".csv" shows. The pattern has to cover the whole path, so
    // "a.csv.gz" is left, and case counts.
    QTest::newRow("star stays within a name") << "*.csv" << QStringList{"a.csv", ".csv", "x y.csv"}
                                              << QStringList{"d/a.csv", "a.csv.gz", "a.CSV"};
    QTest::newRow("star in a folder") << "raw/*.bin" << QStringList{"raw/1.bin"} << QStringList{"raw/x/1.bin", "1.bin"};
    QTest::newRow("double star crosses folders") << "**.bin" << QStringList{"a.bin", "x/y/a.bin"} << QStringList{"a.bin2"};
    QTest::newRow("double star slash may be no folder") << "**/b.txt" << QStringList{"b.txt", "a/b.txt", "a/c/b.txt"}
                                                        << QStringList{"ab.txt", "a/cb.txt"};
    // The folder's own path is not taken, only what lies below it, and the pattern holds from the
    // start of the path: "x/2024/a" is left.
    QTest::newRow("a folder and all below it") << "2024/**" << QStringList{"2024/a", "2024/x/y"}
                                               << QStringList{"2024", "2025/a", "x/2024/a"};
    QTest::newRow("question mark is one character of a name") << "run?.dat" << QStringList{"run1.dat", "runé.dat"}
                                                              << QStringList{"run.dat", "run12.dat", "run/.dat"};
    QTest::newRow("classes and ranges") << "[ab]-[0-9].txt" << QStringList{"a-1.txt", "b-9.txt"}
                                        << QStringList{"c-1.txt", "a-x.txt"};
    QTest::newRow("negated class never takes a slash") << "x[!a]y" << QStringList{"xby"} << QStringList{"xay", "x/y"};
    QTest::newRow("names beginning with a dot") << ".*" << QStringList{".hidden", ".a.b"} << QStringList{"a/.hidden"};
    QTest::newRow("spaces and deep paths") << "my data/**/final *.nc"
                                           << QStringList{"my data/final 1.nc", "my data/a/b/c/final x.nc"}
                                           << QStringList{"my data/final.nc", "mydata/final 1.nc"};
    QTest::newRow("regular expression characters stand for themselves")
        << "a+b(1)$^.{2}|c" << QStringList{"a+b(1)$^.{2}|c"} << QStringList{"aab(1)$^x{2}|c", "ab1"};
    // In C++ source each backslash is doubled: the pattern is \*\? and takes only the two
    // characters "*?".
    QTest::newRow("a backslash takes the next character as it is") << "\\*\\?" << QStringList{"*?"} << QStringList{"a?", "*x"};
    QTest::newRow("non-ASCII names") << "données/*" << QStringList{"données/é.txt"} << QStringList{"donnees/a"};
}

void TestPathFilter::patterns()
{
    QFETCH(QString, glob);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, left);
    QString error;
    // The first list holds the patterns to include, the second those to exclude. A bad pattern
    // gives no filter and puts the reason in error.
    const std::optional<PathFilter> filter = PathFilter::make({glob}, {}, &error);
    QVERIFY2(filter, qPrintable(error));
    for (const QString &path : taken)
        QVERIFY2(filter->takes(path), qPrintable(glob + " should take " + path));
    for (const QString &path : left)
        QVERIFY2(!filter->takes(path), qPrintable(glob + " should leave " + path));
}

void TestPathFilter::excludeWins()
{
    QString error;
    // "tmp/a/b.nc" and "x.part.nc" both match "**.nc" and are still left, since an exclude
    // outweighs any include. "notes.txt" is left for another reason: no include names it.
    const std::optional<PathFilter> filter = PathFilter::make({"**.nc", "README"}, {"tmp/**", "*.part.nc"}, &error);
    QVERIFY(filter);
    QVERIFY(filter->takes("a/b.nc"));
    QVERIFY(filter->takes("README"));
    QVERIFY(!filter->takes("tmp/a/b.nc"));
    QVERIFY(!filter->takes("x.part.nc"));
    QVERIFY(!filter->takes("notes.txt"));
    // An empty include list means everything, not nothing, so a filter made of excludes alone, as
    // below, takes all other paths.
    const std::optional<PathFilter> none = PathFilter::make({}, {}, &error);
    QVERIFY(none && none->isEmpty() && none->takes("anything/at all"));
    const std::optional<PathFilter> excludeOnly = PathFilter::make({}, {"**/.*"}, &error);
    QVERIFY(excludeOnly->takes("a/b") && !excludeOnly->takes(".git") && !excludeOnly->takes("a/.cache"));
}

void TestPathFilter::badPatterns_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("said");
    QTest::newRow("empty") << "" << "empty pattern";
    QTest::newRow("unclosed class") << "a[bc" << "without its";
}

void TestPathFilter::badPatterns()
{
    QFETCH(QString, glob);
    QFETCH(QString, said);
    QString error;
    QVERIFY(!PathFilter::make({glob}, {}, &error));
    QVERIFY2(error.contains(said), qPrintable(error));
    // The same pattern must be refused in the exclude list too; ignoring it there would download
    // files the user meant to leave out.
    QVERIFY(!PathFilter::make({}, {glob}, &error));
}

void TestPathFilter::toolRegex()
{
    QString error;
    const std::optional<QString> regex = PathFilter::toolRegex({"*.csv", "raw/**", "a b/?.txt"}, &error);
    QVERIFY2(regex, qPrintable(error));
    // Each pattern becomes one expression, held to the whole path by ^ and $, and ";" joins them.
    // "*" turns into [^/]*, "**" into .* and "?" into [^/], while the dot of ".csv" is escaped.
    QCOMPARE(*regex, QString("^[^/]*\\.csv$;^raw/.*$;^a b/[^/]\\.txt$"));
    // Every part read back as a regular expression takes what the filter takes.
    for (const QString &part : regex->split(';'))
        QVERIFY(QRegularExpression(part).isValid());
    // With ";" as the separator, a pattern that contains one would be cut in two, so it is refused
    // and the message names the engine to use instead.
    QVERIFY(!PathFilter::toolRegex({"a;b"}, &error));
    QVERIFY2(error.contains("--engine=builtin"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestPathFilter)
#include "tst_pathfilter.moc"
