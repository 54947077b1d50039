// Folder downloads against the stand-in listing service: listings that would run away end with their
// reason, names listed twice are fetched and counted once, only the first answer can say that the link
// names nothing, a small file costs one request, and a file whose digest does not match stays a partial
// file that the next run fetches again.
#include <memory>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/listingfake.h"
#include "common/testenv.h"
#include "download/engines.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/request.h"

using testsupport::ListingFake;

namespace {

// Compared whole, and only where the listing's first answer fails. A later page's failure has a
// text of its own, starting "The folder's listing failed: ".
const QString kNothingThere = "Error|Could not find a valid Azure Container folder at this URL, wrong link or access expired";
const QString kSomeFailed = "Warning|Some files failed. Out of disk space? Download will continue with as many files as possible.";

// The two counts of the closing line. -1 stands for a log without that line; the pattern takes
// digits only, so no parsed count can equal it.
struct Finished {
    int done = -1;
    int failed = -1;
};

// Reads the counts only if the closing line is the very end of the log and has a newline before
// it. A log ending "\nFolder download finished: 9 files done, 0 failed\n" gives {9, 0}; one with
// any text after that line gives {-1, -1}.
Finished finishedCounts(const QString &log)
{
    static const QRegularExpression line("\nFolder download finished: (\\d+) files done, (\\d+) failed\n$");
    const auto m = line.match(log);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt()};
}

} // namespace

class TestFolderListing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listings_data();
    void listings();
    void mismatchStaysPartialAndIsFetchedAgain();
    void stoppedRunLeavesNoConnectionOpen_data();
    void stoppedRunLeavesNoConnectionOpen();

private:
    // What a run leaves behind, held by value so that it can be checked after the view that
    // collected it is gone.
    struct Run {
        QString log;
        QStringList warnings;
        download::TransferOutcome outcome;
    };
    // A test passes its own flags and view when it has to press a button while the run is going
    // on; otherwise the run makes fresh ones, so nothing carries over from one run to the next.
    Run run(const QString &container, const QString &destination, int pageSize,
            download::DownloadFlags *flags = nullptr, chunkedtest::HookView *view = nullptr);

    // Stays null when the service's address is not set; each test checks it before use and skips
    // itself.
    std::unique_ptr<ListingFake> m_fake;
};

void TestFolderListing::initTestCase()
{
    const QString endpoint = testsupport::serviceEnv("VELLORA_TEST_LISTING");
    if (!endpoint.isEmpty())
        m_fake = std::make_unique<ListingFake>(endpoint);
}

TestFolderListing::Run TestFolderListing::run(const QString &container, const QString &destination, int pageSize,
                                              download::DownloadFlags *flags, chunkedtest::HookView *view)
{
    // Declared at function level because the pointers may be set to them and are used until the
    // return. The log and warnings are taken out before these objects end.
    chunkedtest::HookView ownView;
    download::DownloadFlags ownFlags;
    if (!view)
        view = &ownView;
    if (!flags)
        flags = &ownFlags;
    download::FetchTuning tuning = download::defaultFetchTuning();
    tuning.listPageSize = pageSize;
    const download::TransferOutcome outcome =
        download::containerDownload(m_fake->link(container), destination, std::nullopt, {}, *view, *flags, tuning);
    return {view->logText(), view->warnings(), outcome};
}

// In the container names with numbers, the second field is the count of files and the third their
// size in bytes: the checks in listings() read them from there. The expected numbers of a row must
// agree with its name.
void TestFolderListing::listings_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("done");        // -1: the closing line does not matter
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("warning");  // a regular expression for the one box; empty: none
    QTest::addColumn<int>("gets");         // Get Blob requests; -1: any
    QTest::addColumn<int>("kind");         // how the folder's download ended
    using K = download::OutcomeKind;
    // Twenty names at 7 a page need three pages (7, 7, 6), so this row also covers a listing that
    // continues. 20 Get Blob requests for 20 files leaves no room for a second request for any
    // file.
    QTest::newRow("small files, one request each") << "sorted-20-1000" << 7 << 20 << 0 << QString() << 20 << int(K::Verified);
    QTest::newRow("names listed twice are fetched and counted once") << "dupes-9-500" << 4 << 9 << 0 << QString() << 9
                                                                     << int(K::Verified);
    QTest::newRow("markers that cycle")
        << "cycle-0-100" << 3 << -1 << -1 << "^Error\\|The folder's listing failed: .*continuation marker \"B\" again" << -1
        << int(K::Failed);
    // No page holds a name, so not one file may be asked for before the listing is given up.
    QTest::newRow("empty pages for ever")
        << "endless-0-0" << 0 << -1 << -1 << "^Error\\|The folder's listing failed: .*1000 empty pages in a row" << 0
        << int(K::Failed);
    // The entry is reported; the others are fetched.
    QTest::newRow("an impossible size on the first page")
        << "textsize-4-100" << 0 << -1 << -1 << "^" + QRegularExpression::escape(kSomeFailed) + "$" << 3 << int(K::Failed);
    // Of three entries the middle one is bad (3 / 2 = 1), so files 0 and 2 are fetched: 2
    // requests. One refused entry is enough to make the whole outcome Failed.
    QTest::newRow("a negative size") << "negsize-3-100" << 0 << -1 << -1 << "^" + QRegularExpression::escape(kSomeFailed) + "$"
                                     << 2 << int(K::Failed);
    // The outcome here is Refused, while a failure of the first answer below is NotFound: the two
    // must stay apart.
    QTest::newRow("a later page refused")
        << "failpage-6-100" << 3 << -1 << -1 << "^Error\\|The folder's listing failed: .*HTTP 403" << -1 << int(K::Refused);
    QTest::newRow("the first answer: no such container") << "missing" << 0 << -1 << -1
                                                         << "^" + QRegularExpression::escape(kNothingThere) + "$" << 0
                                                         << int(K::NotFound);
}

void TestFolderListing::listings()
{
    if (!m_fake)
        QSKIP("VELLORA_TEST_LISTING is not set: start the test services (tests/services/services.sh) or use ./test.sh");
    QFETCH(QString, container);
    QFETCH(int, pageSize);
    QFETCH(int, done);
    QFETCH(int, failed);
    QFETCH(QString, warning);
    QFETCH(int, gets);
    QFETCH(int, kind);
    QTemporaryDir dir;
    // The service keeps counting across rows, and the counts below are compared exactly, so each
    // row starts from zero.
    m_fake->resetStats();

    const Run got = run(container, dir.filePath("out"), pageSize);

    QCOMPARE(int(got.outcome.kind), kind);
    QVERIFY(got.outcome.folder);
    // Picks the textsize and negsize rows. Their done column is -1, so the general check of counts
    // and files further down passes over them and this block does that work.
    if (container.contains("size-")) {
        // Every file but the one of the impossible size, which is reported by its name.
        const int count = container.section('-', 1, 1).toInt();
        // For textsize-4-100 this is 2: files 0, 1 and 3 must arrive and file 2 must not exist.
        const int bad = count / 2;
        QCOMPARE(finishedCounts(got.log).done, count - 1);
        QCOMPARE(finishedCounts(got.log).failed, 1);
        QCOMPARE(got.outcome.filesDone, qint64(count - 1));
        QCOMPARE(got.outcome.filesFailed, qint64(1));
        QVERIFY2(got.log.contains("Refused \"" + ListingFake::blobName(bad) + "\": the listing gives it no valid length"),
                 qPrintable(got.log));
        for (int i = 0; i < count; ++i) {
            const QString file = dir.filePath("out/" + ListingFake::blobName(i));
            if (i == bad)
                QVERIFY(!QFile::exists(file));
            else
                QCOMPARE(chunkedtest::fileBytes(file), ListingFake::blobBytes(i, container.section('-', 2).toInt()));
        }
    }

    if (warning.isEmpty()) {
        QVERIFY2(got.warnings.isEmpty(), qPrintable(got.warnings.join('\n')));
    } else {
        // Exactly one box, however many entries or pages went wrong.
        QCOMPARE(got.warnings.size(), 1);
        QVERIFY2(got.warnings.first().contains(QRegularExpression(warning)), qPrintable(got.warnings.first()));
    }
    if (done >= 0) {
        const Finished counts = finishedCounts(got.log);
        QCOMPARE(counts.done, done);
        QCOMPARE(counts.failed, failed);
        for (int i = 0; i < done; ++i)
            QCOMPARE(chunkedtest::fileBytes(dir.filePath("out/" + ListingFake::blobName(i))),
                     ListingFake::blobBytes(i, container.section('-', 2).toInt()));
    }
    const QJsonObject stats = m_fake->stats();
    // The listing gives every property a file needs: no file asks for them again.
    QCOMPARE(stats.value("head").toInt(), 0);
    if (gets >= 0)
        QCOMPARE(stats.value("get").toInt(), gets);
    // The total alone could hide one file fetched twice and another not at all; the count for each
    // name cannot.
    for (const QJsonValue &count : stats.value("gets").toObject())
        QCOMPARE(count.toInt(), 1);
    // Every connection of the run, finished or abandoned, is closed when it ends (the one left is the
    // one that asks for these counts).
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->stats().value("openConnections").toInt(), 1, 10000);
}

// Both rounds use the same destination, so the second starts with the partial file and the
// finished files that the first left there.
void TestFolderListing::mismatchStaysPartialAndIsFetchedAgain()
{
    if (!m_fake)
        QSKIP("VELLORA_TEST_LISTING is not set: start the test services (tests/services/services.sh) or use ./test.sh");
    QTemporaryDir dir;
    const QString dest = dir.filePath("out");
    const QString name = ListingFake::blobName(0);
    static const QRegularExpression line("\nFailed: " + QRegularExpression::escape(name)
                                         + " \\(md5 mismatch: md5 hash [0-9a-f]{32}, Azure hash [0-9a-f]{32}; it stays a "
                                           "partial file and is fetched again when the folder is downloaded again\\)\n");
    for (int round = 1; round <= 2; ++round) {
        // Reset in each round, so that the second round's counts do not include the first's three
        // requests.
        m_fake->resetStats();
        const Run got = run("mismatch-3-100", dest, 0);
        QVERIFY2(line.match(got.log).hasMatch(), qPrintable(got.log));
        QCOMPARE(finishedCounts(got.log).failed, 1);
        QCOMPARE(got.warnings, QStringList(kSomeFailed));
        QVERIFY(!QFile::exists(dest + "/" + name));
        // The content is complete, only its digest disagrees, so the partial file must equal the
        // blob byte for byte after either round.
        QCOMPARE(chunkedtest::fileBytes(dest + "/" + name + ".tmp"), ListingFake::blobBytes(0, 100));
        // Each run fetches it (again); the others are complete after the first.
        QCOMPARE(m_fake->stats().value("gets").toObject().value(name).toInt(), 1);
        QCOMPARE(m_fake->stats().value("get").toInt(), round == 1 ? 3 : 1);
    }
}

void TestFolderListing::stoppedRunLeavesNoConnectionOpen_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("Pause") << false;
    QTest::newRow("Abort") << true;
}

// Pause or Abort pressed while many small files are in flight: the run stops early, and every connection
// of its requests, finished or cut off, is closed once it has ended.
void TestFolderListing::stoppedRunLeavesNoConnectionOpen()
{
    if (!m_fake)
        QSKIP("VELLORA_TEST_LISTING is not set: start the test services (tests/services/services.sh) or use ./test.sh");
    QFETCH(bool, abort);
    QTemporaryDir dir;
    const QString dest = dir.filePath("out");
    // Many enough that plenty of files are still to come when the first one appears and the button
    // is pressed; the request count below depends on that.
    constexpr int kFiles = 3000;
    m_fake->resetStats();
    // The button handlers and the run must share this view and these flags, or the press would not
    // reach the run. Both are declared before the block, as the stop action refers to them.
    chunkedtest::HookView view;
    download::DownloadFlags flags;
    // Declared outside the block so that it can be checked once the stop action is gone.
    Run got;
    {
        // Waits for the first blob under its final name, so at least one file is finished when the
        // button is pressed.
        chunkedtest::ActWhen stop([&] { return QFile::exists(dest + "/" + ListingFake::blobName(0)); },
                                  [&] {
                                      if (abort)
                                          download::onAbortButtonClick(view, flags);
                                      else
                                          download::onPauseButtonClick(view, flags);
                                  });
        got = run(QStringLiteral("sorted-%1-4096").arg(kFiles), dest, 0, &flags, &view);
        // Tells a press that never happened apart from one that did not stop the run.
        QVERIFY(stop.acted());
    }
    QVERIFY2(!got.log.contains("Folder download finished"), qPrintable(got.log.right(2000)));
    // Only Pause is held to a closing text; what the log ends with after Abort is left open.
    if (!abort)
        QVERIFY(got.log.endsWith(download::pausedText()));
    // Fewer requests than files shows that the stop also kept files from being started, not just
    // the closing line from being written.
    QVERIFY(m_fake->stats().value("get").toInt() < kFiles);
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->stats().value("openConnections").toInt(), 1, 10000);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFolderListing)
#include "tst_folderlisting.moc"
