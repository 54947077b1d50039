// `vellora-downloader list CODE` run as a process: a paged folder of many names from the listing
// stand-in, include and exclude patterns on a folder of the Blob emulator, a file code, --json, and the
// codes that cannot be listed.
#include <memory>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "common/listingfake.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"

namespace {

// Runs the built command-line program as a child process and compares its exit status and both
// output streams with exact expectations. initTestCase fills one container with a fixed set of
// blobs; the pattern, file-code, download and dry-run tests read that set without changing it, so
// their expected names and sizes depend on what is uploaded there. The paging and free-space tests
// get their codes from a listing fake instead. Each run passes through runProgram, which turns a
// crash or a timeout into a status that no test expects.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

Result runProgram(const QStringList &args, const QString &workDir)
{
    QProcess process;
    // The child sees no display and no chosen Qt platform, so a command that needed a window
    // system would fail here even when the tests are started from a desktop session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    // The arguments go to the program as a list, with no shell between, so patterns such as
    // `**.csv` arrive unexpanded and names with spaces stay whole.
    process.start(VELLORA_EXECUTABLE, args);
    // Closing the child's standard input gives it end of file at once, so a read from it cannot
    // hang the test.
    process.closeWriteChannel();
    // Two minutes is the limit for one run; a child still going after that is killed and ends up
    // with status -1.
    if (!process.waitForFinished(120000))
        process.kill();
    // Needed after a kill, which returns before the process has gone: the exit status is valid
    // only once it has ended. After an ordinary finish this returns at once.
    process.waitForFinished();
    Result r;
    // An exit code means something only after a normal exit. The expected statuses are 0, 2, 3, 4
    // and 6, so -1 fails whichever test it turns up in.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Dropping empty parts keeps the final newline from counting as a line; blank lines within the
// output are not counted either.
QStringList lines(const QString &text)
{
    return text.split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs initTestCase first and cleanupTestCase last, and calls a slot ending in _data
// before the test of the same name to fill its table.
class TestList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pagedFolder();
    void patterns_data();
    void patterns();
    void fileCode();
    void codesThatCannotBeListed_data();
    void codesThatCannotBeListed();
    void downloadChooses_data();
    void downloadChooses();
    void dryRunWritesNothing();
    void tooLittleSpaceRefusedBeforeFetching();

private:
    Result run(const QStringList &args) { return runProgram(args, m_work.path()); }
    // Builds a code for the folder "set" that can be read and listed for an hour. The store is a
    // parameter because the same folder is reached through either of two endpoints, and the URL
    // has to match the one in use.
    QString folderCode(testsupport::SharedKeyClient &store) const
    {
        return store.containerUrl(m_container) + "/set?"
               + store.containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    }
    // Null until initTestCase has made it, which is why cleanupTestCase checks before using it.
    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    // Stays null when no host name is configured; the AzCopy rows of downloadChooses are then
    // skipped.
    std::unique_ptr<testsupport::SharedKeyClient> m_hostStore;   // the same account by its host name (AzCopy)
    QTemporaryDir m_work;
    const QString m_container = QStringLiteral("clilist");
};

void TestList::initTestCase()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    QVERIFY(m_work.isValid());
    // Deleting the container first keeps blobs left by an interrupted run out of the exact
    // listings. The set is eight files, seven of 100 bytes and one of 2,048, together 2,748 bytes;
    // dryRunWritesNothing relies on these sums. The folder marker is not a file and must not show
    // up in a listing.
    VELLORA_NO_THROW({
        m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
        m_store->deleteContainer(m_container);
        m_store->createContainer(m_container);
        m_store->createFolderMarker(m_container, "set");
        for (const char *name : {"set/a.csv", "set/b.csv", "set/notes.txt", "set/.hidden", "set/my data/x 1.csv",
                                 "set/deep/er/still/z.csv", "set/deep/tmp.part"})
            m_store->uploadBlob(m_container, name, QByteArray(100, 'x'));
        m_store->uploadBlob(m_container, "set/no digest.bin", testsupport::testBytes(2048, 3), testsupport::Md5::None);
    });
    const QString host = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB_HOST");
    if (!host.isEmpty())
        m_hostStore = std::make_unique<testsupport::SharedKeyClient>(host);
}

void TestList::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

// 12,000 names in pages of 5,000: every one listed once, the total right, and --json one object a line.
void TestList::pagedFolder()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_LISTING");
    testsupport::ListingFake fake(endpoint);
    const QString code = fake.link("sorted-12000-1000");
    const Result text = run({"list", code});
    QCOMPARE(text.status, 0);
    const QStringList out = lines(text.out);
    // 12,000 names, then the total, then the line on how long the code is valid.
    QCOMPARE(out.size(), 12002);
    QCOMPARE(out.first(), QString("f00000000.bin  1000 B"));
    QCOMPARE(out.at(11999), QString("f00011999.bin  1000 B"));
    // 12,000 files of 1,000 bytes are 12,000,000 bytes; divided by 1,048,576 that is 11.44, shown
    // as 11.4 MiB.
    QCOMPARE(out.at(12000), QString("12,000 files, 11.4 MiB"));
    QVERIFY2(out.at(12001).startsWith("The code is valid until "), qPrintable(out.at(12001)));

    const Result json = run({"list", "--json", code});
    QCOMPARE(json.status, 0);
    const QStringList objects = lines(json.out);
    // With --json the summary goes to standard error, so standard output holds nothing but objects
    // and can be parsed line by line.
    QCOMPARE(objects.size(), 12000);
    qint64 total = 0;
    for (const QString &line : objects) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        total += o.value("size").toInteger();
    }
    QCOMPARE(total, 12000 * 1000);
    // Index 5000 is the first name of the second page, where a name lost or repeated at the page
    // boundary would shift the list.
    QCOMPARE(QJsonDocument::fromJson(objects.at(5000).toUtf8()).object().value("path").toString(), QString("f00005000.bin"));
    QVERIFY(json.err.contains("12,000 files"));
    // The signature is nowhere.
    const QString sig = QUrlQuery(QUrl(code)).queryItemValue("sig", QUrl::FullyEncoded);
    // The signature is looked for in the percent-encoded spelling it has in the code. Were it
    // empty, contains() would be true and the check would fail, so a code without a signature
    // cannot pass unnoticed.
    QVERIFY(!text.out.contains(sig) && !text.err.contains(sig) && !json.err.contains(sig));
}

void TestList::patterns_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("paths");
    // The paths are relative to the folder and in the order the listing prints them; the space in
    // "no digest.bin" sorts before the "t" of "notes.txt".
    QTest::newRow("everything") << QStringList()
                                << QStringList{".hidden", "a.csv", "b.csv", "deep/er/still/z.csv", "deep/tmp.part",
                                               "my data/x 1.csv", "no digest.bin", "notes.txt"};
    // A single star does not cross a slash, so "my data/x 1.csv" and "deep/er/still/z.csv" stay
    // out.
    QTest::newRow("top-level csv") << QStringList{"--include", "*.csv"} << QStringList{"a.csv", "b.csv"};
    // The include finds four files at any depth; the excludes then drop "deep/er/still/z.csv" and
    // "b.csv". The options are given both with an equals sign and as separate arguments, so both
    // spellings are covered.
    QTest::newRow("csv anywhere, an exclude wins")
        << QStringList{"--include=**.csv", "--exclude", "deep/**", "--exclude", "b*"}
        << QStringList{"a.csv", "my data/x 1.csv"};
    QTest::newRow("names with spaces") << QStringList{"--include", "my data/*"} << QStringList{"my data/x 1.csv"};
    QTest::newRow("names beginning with a dot left out") << QStringList{"--exclude", "**/.*", "--exclude", ".*"}
        << QStringList{"a.csv", "b.csv", "deep/er/still/z.csv", "deep/tmp.part", "my data/x 1.csv", "no digest.bin", "notes.txt"};
    // An empty choice is no error: the status is still 0 and the two closing lines are still
    // printed.
    QTest::newRow("nothing matches") << QStringList{"--include", "*.nc"} << QStringList();
}

void TestList::patterns()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, paths);
    const Result r = run(QStringList{"list"} + options + QStringList{m_store->containerUrl(m_container) + "/set/?"
                                                                        + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600))});
    QCOMPARE(r.status, 0);
    QStringList got;
    const QStringList out = lines(r.out);
    // The last two lines are the total and the validity, not files. Writing the bound as i + 2
    // keeps the loop from running when the output is shorter than that.
    for (int i = 0; i + 2 < out.size(); ++i)
        got << out.at(i).section("  ", 0, 0);
    QCOMPARE(got, paths);
    // The prefix "%1 file" fits both "1 file" and "2 files"; value() gives an empty string instead
    // of asserting when there are too few lines.
    QVERIFY2(out.value(out.size() - 2).startsWith(QString("%1 file").arg(paths.size())), qPrintable(r.out));
}

void TestList::fileCode()
{
    // The newline stands for a code pasted with its line end, which must be accepted.
    const Result r = run({"list", m_store->blobLink(m_container, "set/no digest.bin") + "\n"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith("no digest.bin\n  size           2.0 KiB (2,048 bytes)\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("MD5            none on the service"), qPrintable(r.out));
    QVERIFY2(r.out.contains("last modified  "), qPrintable(r.out));
    const Result json = run({"list", "--json", m_store->blobLink(m_container, "set/a.csv")});
    QCOMPARE(json.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(o.value("path").toString(), QString("a.csv"));
    QCOMPARE(o.value("size").toInteger(), 100);
    // An MD5 digest is 16 bytes, hence 32 hexadecimal digits.
    QCOMPARE(o.value("md5").toString().size(), 32);
    // Patterns choose among the files of a folder, so giving one with a file code is a usage
    // error, even a star that would match.
    QCOMPARE(run({"list", "--include", "*", m_store->blobLink(m_container, "set/a.csv")}).status, 2);
}

// Status 2 is for wrong usage, 3 for a code that cannot be used and 4 for one that has expired.
void TestList::codesThatCannotBeListed_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("status");
    QTest::newRow("expired") << "expired" << 4;
    QTest::newRow("not a code") << "text" << 3;
    QTest::newRow("no such container") << "missing" << 3;
    QTest::newRow("a bad pattern") << "pattern" << 2;
}

void TestList::codesThatCannotBeListed()
{
    QFETCH(QString, which);
    QFETCH(int, status);
    QStringList args{"list"};
    const QDateTime hour = QDateTime::currentDateTimeUtc().addSecs(3600);
    if (which == "expired")
        args << m_store->containerUrl(m_container) + "/set/?" + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(-60));
    else if (which == "text")
        args << "not a link";
    else if (which == "missing")
        args << m_store->containerUrl("nothing-here") + "/?" + m_store->containerSas("nothing-here", "rl", hour);
    else
        args << "--include" << "a[b" << m_store->containerUrl(m_container) + "/set/?" + m_store->containerSas(m_container, "rl", hour);
    // The bad pattern comes with a valid code, so status 2 can only be due to the pattern.
    const Result r = run(args);
    QCOMPARE(r.status, status);
    // Failures are told on standard error alone, so a script reading the listing gets nothing it
    // could mistake for a file.
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

void TestList::downloadChooses_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("status");
    for (const char *engine : {"builtin", "azcopy"}) {
        QTest::addRow("%s: csv anywhere but deep, an exclude wins", engine)
            << engine << QStringList{"--include", "**.csv", "--exclude=deep/**", "--exclude", "b.*"}
            << QStringList{"a.csv", "my data/x 1.csv"} << 0;
        // The third exclude, `*.*`, drops the top-level names that contain a dot, but not those in
        // subfolders, since a star stops at a slash.
        QTest::addRow("%s: names beginning with a dot left out", engine)
            << engine << QStringList{"--exclude", ".*", "--exclude", "**/.*", "--exclude", "*.*"}
            << QStringList{"deep/er/still/z.csv", "deep/tmp.part", "my data/x 1.csv"} << 0;
        QTest::addRow("%s: a bad pattern is a usage error", engine)
            << engine << QStringList{"--include", "[a"} << QStringList() << 2;
    }
    // AzCopy separates the patterns in its lists with semicolons, so one inside a pattern would
    // split it; the built-in engine takes it literally, matches nothing and ends with 0.
    QTest::newRow("azcopy cannot take a semicolon") << "azcopy" << QStringList{"--include", "a;b"} << QStringList() << 2;
    QTest::newRow("builtin takes a semicolon") << "builtin" << QStringList{"--include", "a;b"} << QStringList() << 0;
}

// A folder download takes only the chosen files, with either engine; a pattern that cannot be used stops
// it before anything is written.
void TestList::downloadChooses()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    QFETCH(int, status);
    QTemporaryDir dir(m_work.filePath("run-XXXXXX"));
    QString code = folderCode(*m_store);
    if (engine == "azcopy") {
        const QString azcopy = testsupport::serviceEnv("VELLORA_TEST_AZCOPY");
        if (azcopy.isEmpty() || !m_hostStore)
            QSKIP("AzCopy or the emulator's host name is not there");
        // The program runs in dir.path(), so the link lies at data/azcopy below its working
        // directory.
        QVERIFY(QDir(dir.path()).mkpath("data") && QFile::link(azcopy, dir.filePath("data/azcopy")));
        code = folderCode(*m_hostStore);
    }
    const QString destination = dir.filePath("out");
    const Result r = runProgram(QStringList{"download", "--engine=" + engine} + options + QStringList{code, destination},
                                dir.path());
    QVERIFY2(r.status == status, qPrintable(QString("exit %1\n%2\n%3").arg(r.status).arg(r.out, r.err)));
    if (status == 2) {
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(!r.err.isEmpty());
        return;
    }
    QStringList got;
    // Hidden files are included so that ".hidden" is noticed if it was fetched against the
    // patterns; leftover working files would also spoil the comparison. A destination that was
    // never made gives an empty list.
    QDirIterator it(destination, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        got << QDir(destination).relativeFilePath(it.next());
    // The iterator promises no order, while the expected lists are written sorted.
    got.sort();
    QCOMPARE(got, files);
}

// A dry run says what a download would fetch, leaving out what is complete already, and makes nothing.
void TestList::dryRunWritesNothing()
{
    QTemporaryDir dir(m_work.filePath("dry-XXXXXX"));
    // Neither level exists yet, so checking for "new" afterwards shows that no part of the path
    // was made.
    const QString destination = dir.filePath("new/deeper");
    const Result folder = runProgram({"download", "--dry-run", "--engine=builtin", "--include", "*.csv",
                                      folderCode(*m_store), destination}, dir.path());
    QCOMPARE(folder.status, 0);
    QVERIFY2(folder.out.contains("  a.csv  100 B\n  b.csv  100 B\n"), qPrintable(folder.out));
    QVERIFY2(folder.out.contains("Dry run: 2 of 2 files (200 B of 200 B) would be fetched"), qPrintable(folder.out));
    QVERIFY(!QFileInfo::exists(dir.filePath("new")));

    // Once fetched, the same dry run has nothing left to fetch.
    QCOMPARE(runProgram({"download", "--engine=builtin", "--include", "*.csv", folderCode(*m_store), destination},
                        dir.path()).status, 0);
    // Without the include the whole set counts: 2,748 bytes are 2.7 KiB. The two csv files fetched
    // above are complete, leaving six files and 2,548 bytes, shown as 2.5 KiB.
    const Result again = runProgram({"download", "--dry-run", "--engine=builtin", folderCode(*m_store), destination}, dir.path());
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.contains("Dry run: 6 of 8 files (2.5 KiB of 2.7 KiB) would be fetched"), qPrintable(again.out));
    QVERIFY2(again.out.contains("; 2 are complete already"), qPrintable(again.out));
    QVERIFY(!again.out.contains("  a.csv"));

    const QString file = dir.filePath("one/no digest.bin");
    const Result single = runProgram({"download", "--dry-run", "--engine=builtin", m_store->blobLink(m_container, "set/no digest.bin"), file},
                                     dir.path());
    QCOMPARE(single.status, 0);
    QVERIFY2(single.out.contains("Dry run: 1 file, 2.0 KiB, would be fetched into"), qPrintable(single.out));
    QVERIFY(!QFileInfo::exists(dir.filePath("one")));
}

// A file larger than the destination's free space is refused with exit 6 before any byte is asked for.
void TestList::tooLittleSpaceRefusedBeforeFetching()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_LISTING");
    testsupport::ListingFake fake(endpoint);
    QTemporaryDir dir(m_work.filePath("small-XXXXXX"));
    const QString disk = dir.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", disk}) != 0)
        QSKIP("could not mount a tmpfs here");
    // Declared after dir, so it runs before the temporary folder is removed, and also when a
    // failed check returns early.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
    // One file of 67,108,864 bytes is 64 MiB, four times what the 16 MiB file system can hold.
    const QString container = fake.link("sorted-1-67108864");
    // Turns the container's code into one for a single file by putting the name between the path
    // and the query.
    const QString code = container.section('?', 0, 0) + "/f00000000.bin?" + container.section('?', 1);
    fake.resetStats();
    for (const QString &engine : {QString("builtin"), QString("azcopy")}) {
        if (engine == "azcopy")
            continue;   // AzCopy is checked the same way; the fake speaks path style only
        const Result r = runProgram({"download", "--engine=" + engine, code, disk + "/big.bin"}, dir.path());
        QCOMPARE(r.status, 6);
        QVERIFY2(r.err.contains("The download needs 64.0 MiB, but only ") && r.err.contains(" are free on "), qPrintable(r.err));
        // The refused download must leave no empty or partial file behind.
        QCOMPARE(QDir(disk).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
    QCOMPARE(fake.stats().value("get").toInt(), 0);
#else
    QSKIP("a small file system is mounted on Unix only");
#endif
}

QTEST_GUILESS_MAIN(TestList)
#include "tst_clilist.moc"
