// Folder downloads through the chunked engine against the Blob emulator: nested files, folder markers,
// empty files, names that must not leave the destination, one whole log line per file, Pause and Resume
// in the middle of a folder, many small files beside a big one, a listing that fails, and files that
// start while the listing is still coming in (a proxy holds its later pages back).
#include <memory>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/faultproxy.h"
#include "common/progresschecks.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/chunkplan.h"
#include "download/engines.h"
#include "download/request.h"

using chunkedtest::fileBytes;
using chunkedtest::fileSize;
using chunkedtest::testBytes;
using download::Button;
using download::chunkSize;

namespace {

const QString kListingFailed = "Error|Could not find a valid Azure Container folder at this URL, wrong link or access expired";
const QString kSomeFailed = "Warning|Some files failed. Out of disk space? Download will continue with as many files as possible.";

// Files come in side by side, so every line of the log must be one whole line of one file.
bool everyLineWhole(const QString &log)
{
    static const QRegularExpression line(QStringLiteral(
        "^(Downloading\\.\\.\\.|Done: .+ \\(\\d+ bytes.*\\)|Already complete: .+|Failed: .+|Refused \".+|"
        "\\(the file continues .+\\)|Folder download finished: \\d+ files done, \\d+ failed)$"));
    for (const QString &l : log.split('\n', Qt::SkipEmptyParts)) {
        if (!line.match(l).hasMatch()) {
            qWarning("not a whole line: %s", qPrintable(l));
            return false;
        }
    }
    return true;
}

} // namespace

class TestContainerDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void wholeFolderStaysInsideDestination();
    void pauseAndResumeInTheMiddle();
    void manySmallFilesBesideABigOne();
    void listingFailureRestoresControls();
    void firstFilesStartBeforeTheLastPage();
    void listingFailsOnALaterPage();
    void pauseWhileListingStopsTheListing();

private:
    QString folderLink(const QDateTime &expiry = QDateTime::currentDateTimeUtc().addSecs(3600)) const
    {
        return m_store->containerUrl(m_container) + "/set?" + m_store->containerSas(m_container, "rl", expiry);
    }
    void run(const QString &link, const QString &destination,
             const download::FetchTuning &tuning = download::defaultFetchTuning())
    {
        download::containerDownload(link, destination, std::nullopt, {}, *m_view, *m_flags, tuning);
    }
    QStringList filesUnder(const QString &root) const;
    // The paged folder through a proxy, listed two names a page.
    QString pagedLink(const FaultProxy &proxy) const;
    download::FetchTuning pagedTuning() const
    {
        download::FetchTuning tuning;
        tuning.connections = 2;
        tuning.listPageSize = 2;
        return tuning;
    }
    void verifyPagedFiles(const QString &dest, int count);
    // The listing's second page waits for a request whose head holds releaseOn, at most ms.
    void holdSecondPage(const QByteArray &releaseOn, int ms, const QByteArray &answerInstead = {})
    {
        FaultProxy::Fault hold;
        hold.kind = FaultProxy::Kind::HoldUntil;
        hold.headContains = "marker=";
        hold.releaseOn = releaseOn;
        hold.bytes = ms;
        hold.answer = answerInstead;
        m_proxy->inject(hold);
    }

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    QString m_container = QStringLiteral("chunkedfolder");
    QMap<QString, QByteArray> m_files;   // relative to the folder
    QString m_pagedContainer = QStringLiteral("chunkedpages");
    QStringList m_paged;                 // f0.bin ... f5.bin, in the listing's order
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<chunkedtest::HookView> m_view;
    std::unique_ptr<download::DownloadFlags> m_flags;
};

void TestContainerDownload::initTestCase()
{
    const QString endpoint = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB");
    if (endpoint.isEmpty())
        return;
    m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
    m_store->deleteContainer(m_container);
    m_store->createContainer(m_container);
    m_files = {
        {"a.txt", testBytes(1000, 21)},
        {"my file 100%.txt", testBytes(77, 22)},
        {"empty.txt", QByteArray()},
        {"sub/b.bin", testBytes(chunkSize + 1, 23)},
        {"sub/deeper/c.txt", testBytes(5000, 24)},
    };
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        m_store->uploadBlob(m_container, "set/" + it.key(), it.value());
    // Kept as its partial file, and counted as failed.
    m_store->uploadBlob(m_container, "set/wrong md5.txt", "stored with another digest", testsupport::Md5::Wrong);
    m_store->createFolderMarker(m_container, "set/sub");
    m_store->createFolderMarker(m_container, "set/sub/deeper");
    // Outside the folder, and names that would leave the destination.
    m_store->uploadBlob(m_container, "other/x.txt", "not in the folder");
    m_store->uploadBlob(m_container, "set/..\\..\\evil.txt", "escaped");
    m_store->uploadBlob(m_container, "set/C:/evil.txt", "escaped");

    m_store->deleteContainer(m_pagedContainer);
    m_store->createContainer(m_pagedContainer);
    for (int i = 0; i < 6; ++i) {
        m_paged << QStringLiteral("f%1.bin").arg(i);
        m_store->uploadBlob(m_pagedContainer, "pages/" + m_paged.last(), testBytes(20000 + i, 80 + i));
    }
}

void TestContainerDownload::cleanupTestCase()
{
    if (m_store) {
        m_store->deleteContainer(m_container);
        m_store->deleteContainer(m_pagedContainer);
    }
}

void TestContainerDownload::init()
{
    if (!m_store)
        QSKIP("VELLORA_TEST_AZURITE_BLOB is not set: start the test services (tests/services/services.sh) or use ./test.sh");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_view = std::make_unique<chunkedtest::HookView>();
    m_flags = std::make_unique<download::DownloadFlags>();
    m_view->appendLog("Downloading...\n");
    const QUrl target(testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB"));
    m_proxy = std::make_unique<FaultProxy>(target.host(), quint16(target.port()));
    QVERIFY(m_proxy->listen());
}

QString TestContainerDownload::pagedLink(const FaultProxy &proxy) const
{
    QUrl url(m_store->containerUrl(m_pagedContainer) + "/pages");
    url.setPort(proxy.port());
    return url.toString() + "?" + m_store->containerSas(m_pagedContainer, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
}

void TestContainerDownload::verifyPagedFiles(const QString &dest, int count)
{
    for (int i = 0; i < m_paged.size(); ++i) {
        const QString path = QDir(dest).filePath(m_paged[i]);
        if (i < count)
            QCOMPARE(fileBytes(path), testBytes(20000 + i, 80 + i));
        else
            QVERIFY2(!QFile::exists(path), qPrintable(path));
    }
}

QStringList TestContainerDownload::filesUnder(const QString &root) const
{
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

void TestContainerDownload::wholeFolderStaysInsideDestination()
{
    const QString dest = m_dir->filePath("out");
    m_flags->resumeRequested = 1;   // a resumed folder request leaves it to the transfer
    run(folderLink(), dest);

    QCOMPARE(m_flags->resumeRequested.load(), 0);
    // The file whose digest does not match never takes its name: it stays its partial file, with the
    // record that makes the next run fetch it again.
    QCOMPARE(filesUnder(m_dir->path()), QStringList({"out/a.txt", "out/empty.txt", "out/my file 100%.txt",
                                                     "out/sub/b.bin", "out/sub/deeper/c.txt",
                                                     "out/wrong md5.txt.tmp", "out/wrong md5.txt.tmp.etag"}));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        const QString path = QDir(dest).filePath(it.key());
        QCOMPARE(fileBytes(path), it.value());
    }
    QCOMPARE(fileBytes(dest + "/wrong md5.txt.tmp"), QByteArray("stored with another digest"));

    const QString log = m_view->logText();
    // The emulator keeps the backslashes of a name as "/"; refused either way.
    QVERIFY2(log.contains(QRegularExpression(R"(Refused "set/\.\.[/\\]\.\.[/\\]evil\.txt")")), qPrintable(log));
    QVERIFY(log.contains("Refused \"set/C:/evil.txt\""));
    // One line per file.
    QVERIFY2(everyLineWhole(log), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("\nDone: sub/b.bin (%1 bytes, md5 verified)\n").arg(chunkSize + 1)));
    QVERIFY(log.contains("\nDone: empty.txt (0 bytes)\n"));
    QCOMPARE(log.count(", md5 verified)"), 4);
    static const QRegularExpression mismatch("\nFailed: wrong md5\\.txt \\(md5 mismatch: md5 hash [0-9a-f]{32}, Azure hash "
                                             "[0-9a-f]{32}; it stays a partial file and is fetched again when the "
                                             "folder is downloaded again\\)\n");
    QVERIFY2(mismatch.match(log).hasMatch(), qPrintable(log));
    QVERIFY(log.endsWith("\nFolder download finished: 5 files done, 3 failed\n"));
    QCOMPARE(m_view->warnings(), QStringList(kSomeFailed));   // once, however many failed
    // The folder's progress ends with all of its files, one of them a mismatch.
    const QString fault = progressFault(m_view->progressReports(), -1, download::TransferProgress::Verification::Mismatch);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(m_view->progressReports().last().folder);
    QCOMPARE(m_view->progressReports().last().filesTotal, 8);
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
    QVERIFY(m_view->isEnabled(Button::Pause));

    // The next run takes the others as complete and fetches the mismatching file again, from its start:
    // bytes changed in the kept partial file are replaced by the service's.
    const QString kept = dest + "/wrong md5.txt.tmp";
    QVERIFY(chunkedtest::writeFile(kept, QByteArray(int(fileSize(kept)), 'z')));
    m_view->clearLog();
    run(folderLink(), dest);
    const QString again = m_view->logText();
    QCOMPARE(again.count("\nAlready complete: "), 5);
    QVERIFY2(mismatch.match(again).hasMatch(), qPrintable(again));
    QCOMPARE(fileBytes(kept), QByteArray("stored with another digest"));
    QVERIFY(!QFile::exists(dest + "/wrong md5.txt"));
}

void TestContainerDownload::pauseAndResumeInTheMiddle()
{
    const QString dest = m_dir->filePath("paused");
    const QString bigPartial = dest + "/sub/b.bin.tmp";
    // Small pieces over two connections, so that the big file is still coming in when Pause is pressed.
    download::FetchTuning slow;
    slow.connections = 2;
    slow.pieceSize = 256 * 1024;
    slow.aheadBytes = 1024 * 1024;
    {
        // A stop keeps the whole pieces, each checked: Pause comes once the first is recorded.
        chunkedtest::ActWhen pause([&] { return chunkedtest::recordedPrefix(bigPartial) > 0; },
                                   [&] { download::onPauseButtonClick(*m_view, *m_flags); });
        run(folderLink(), dest, slow);
        QVERIFY(pause.acted());
    }

    QVERIFY(m_view->logText().endsWith(download::pausedText()));
    QCOMPARE(m_flags->saveDirectoryResume(), dest);
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));
    QVERIFY(!m_view->isEnabled(Button::Download));
    const qint64 kept = chunkedtest::recordedPrefix(bigPartial);
    QVERIFY2(kept > 0 && kept <= chunkSize + 1, qPrintable(QString::number(kept)));
    QVERIFY(testsupport::recordedBytesMatch(bigPartial, m_files["sub/b.bin"]));
    QVERIFY(!QFile::exists(dest + "/sub/b.bin"));

    // Resume: the folder request takes the remembered destination and leaves the resume flag set.
    m_view->clearLog();
    m_flags->resumeRequested = 1;
    run(folderLink(), m_flags->takeSaveDirectoryResume());

    QCOMPARE(m_flags->resumeRequested.load(), 0);
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        QCOMPARE(fileBytes(QDir(dest).filePath(it.key())), it.value());
    QVERIFY(!QFile::exists(bigPartial));
    const QString log = m_view->logText();
    QVERIFY2(everyLineWhole(log), qPrintable(log));
    if (kept < chunkSize + 1)
        QVERIFY(log.contains(QStringLiteral("\nDone: sub/b.bin (%1 bytes, continued from %2 bytes, md5 verified)\n").arg(chunkSize + 1).arg(kept)));
    // The two refused names fail again; the file with the wrong digest only if it came in this time.
    const bool wrongAgain = log.contains("\nFailed: wrong md5.txt");
    QVERIFY(log.endsWith(QStringLiteral("\nFolder download finished: %1 files done, %2 failed\n").arg(wrongAgain ? 5 : 6).arg(wrongAgain ? 3 : 2)));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));

    // Once more: every file is there already, but for the one whose digest did not match: it is fetched
    // (and fails) again.
    m_view->clearLog();
    run(folderLink(), dest);
    QVERIFY(m_view->logText().contains("\nAlready complete: sub/b.bin\n"));
    QVERIFY(m_view->logText().contains("\nAlready complete: empty.txt\n"));
    QVERIFY(m_view->logText().contains("\nFailed: wrong md5.txt"));
    QVERIFY(m_view->logText().endsWith("\nFolder download finished: 5 files done, 3 failed\n"));
}

void TestContainerDownload::manySmallFilesBesideABigOne()
{
    const QString container = QStringLiteral("chunkedmany");
    m_store->deleteContainer(container);
    m_store->createContainer(container);
    QMap<QString, QByteArray> files;
    files.insert("big.bin", testBytes(3 * 1024 * 1024 + 5, 60));
    for (int i = 0; i < 60; ++i)
        files.insert(QStringLiteral("small/%1.txt").arg(i, 2, 10, QLatin1Char('0')), testBytes(100 + 37 * i, 61 + i));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        m_store->uploadBlob(container, "many/" + it.key(), it.value());
    const QString link = m_store->containerUrl(container) + "/many?"
                         + m_store->containerSas(container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    const QString dest = m_dir->filePath("many");
    download::FetchTuning tuning;
    tuning.connections = 6;
    tuning.pieceSize = 512 * 1024;

    run(link, dest, tuning);

    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(fileBytes(QDir(dest).filePath(it.key())), it.value());
    QCOMPARE(filesUnder(dest).size(), files.size());
    const QString log = m_view->logText();
    QVERIFY2(everyLineWhole(log), qPrintable(log));
    QCOMPARE(log.count("\nDone: "), files.size());
    QVERIFY(log.endsWith(QStringLiteral("\nFolder download finished: %1 files done, 0 failed\n").arg(files.size())));
    qint64 bytes = 0;
    for (const QByteArray &data : files)
        bytes += data.size();
    const QList<download::TransferProgress> reports = m_view->progressReports();
    const QString fault = progressFault(reports, bytes, download::TransferProgress::Verification::Verified);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(reports.last().filesTotal, files.size());
    QVERIFY(m_view->warnings().isEmpty());
    m_store->deleteContainer(container);
}

void TestContainerDownload::listingFailureRestoresControls()
{
    const QString dest = m_dir->filePath("never");
    run(folderLink(QDateTime::currentDateTimeUtc().addSecs(-600)), dest);

    QCOMPARE(m_view->warnings(), QStringList(kListingFailed));
    QVERIFY(!QFile::exists(dest));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
}

void TestContainerDownload::firstFilesStartBeforeTheLastPage()
{
    // The second page comes only once a file's range has been asked for (or after a minute, which fails:
    // on a busy machine the first file's request may take seconds).
    holdSecondPage("x-ms-range", 60000);
    const QString dest = m_dir->filePath("paged");

    run(pagedLink(*m_proxy), dest, pagedTuning());

    QCOMPARE(m_proxy->releasedOnSight(), 1);
    QCOMPARE(m_proxy->releasedOnTime(), 0);
    QCOMPARE(m_proxy->requestsWith("comp=list"), 3);
    verifyPagedFiles(dest, 6);
    const QString log = m_view->logText();
    QVERIFY2(everyLineWhole(log), qPrintable(log));
    QVERIFY2(log.endsWith("\nFolder download finished: 6 files done, 0 failed\n"), qPrintable(log));
    QVERIFY(m_view->warnings().isEmpty());
}

void TestContainerDownload::listingFailsOnALaterPage()
{
    // The second page is refused once the first file has begun: it goes on, the files after it never start.
    holdSecondPage("x-ms-range", 60000,
                   "HTTP/1.1 403 Server failed to authenticate the request.\r\nContent-Length: 0\r\n"
                   "x-ms-error-code: AuthenticationFailed\r\n\r\n");
    const QString dest = m_dir->filePath("halfway");

    run(pagedLink(*m_proxy), dest, pagedTuning());

    QCOMPARE(m_proxy->releasedOnSight(), 1);
    QCOMPARE(m_proxy->requestsWith("comp=list"), 2);
    // f1 was listed, but its partial file's name was not settled yet.
    verifyPagedFiles(dest, 1);
    // The file's line, then the listing's failure, then the closing line.
    const QString log = m_view->logText();
    static const QRegularExpression tail("\nDone: f0.bin \\(20000 bytes[^\n]*\n\n[^\n]*List Blobs[^\n]*403[^\n]*\n"
                                         "\nFolder download finished: 1 files done, 0 failed\n$");
    QVERIFY2(tail.match(log).hasMatch(), qPrintable(log));
    QCOMPARE(log.count("\nDone: "), 1);
    // Only the first answer can say that the link names nothing: a later page's failure is the download's.
    QCOMPARE(m_view->warnings().size(), 1);
    QVERIFY2(m_view->warnings().first().startsWith("Error|The folder's listing failed: List Blobs of ")
                 && m_view->warnings().first().contains("403"),
             qPrintable(m_view->warnings().first()));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
}

void TestContainerDownload::pauseWhileListingStopsTheListing()
{
    holdSecondPage({}, 6000);   // for the time only: long enough for the first file and the pause
    const QString dest = m_dir->filePath("pausedlisting");
    {
        chunkedtest::ActWhen pause([&] { return QFile::exists(dest + "/f0.bin"); },
                                   [&] { download::onPauseButtonClick(*m_view, *m_flags); });
        run(pagedLink(*m_proxy), dest, pagedTuning());
        QVERIFY(pause.acted());
    }

    QCOMPARE(m_proxy->releasedOnTime(), 1);
    QCOMPARE(m_proxy->requestsWith("comp=list"), 2);
    verifyPagedFiles(dest, 1);
    QVERIFY2(m_view->logText().endsWith(download::pausedText()), qPrintable(m_view->logText()));
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));

    m_view->clearLog();
    m_flags->resumeRequested = 1;
    run(pagedLink(*m_proxy), m_flags->takeSaveDirectoryResume(), pagedTuning());
    verifyPagedFiles(dest, 6);
    QVERIFY(m_view->logText().contains("\nAlready complete: f0.bin\n"));
    QVERIFY(m_view->logText().endsWith("\nFolder download finished: 6 files done, 0 failed\n"));
}

QTEST_GUILESS_MAIN(TestContainerDownload)
#include "tst_containerdownload.moc"
