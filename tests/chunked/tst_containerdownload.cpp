// Folder downloads through the chunked engine against the Blob emulator: nested files, folder markers,
// empty files, names that must not leave the destination, Pause and Resume in the middle of a folder,
// and a listing that fails.
#include <memory>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include "chunkedtestkit.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "download/chunkedcontrols.h"
#include "download/chunkplan.h"
#include "download/engines.h"
#include "download/request.h"

using chunkedtest::fileBytes;
using chunkedtest::fileSize;
using chunkedtest::testBytes;
using download::Button;
using download::chunkSize;

namespace {

// In the form in which m_view->warnings() returns a box: title, bar, text.
const QString kSomeFailed = "Warning|Some files failed. Out of disk space? Download will continue with as many files as possible.";

} // namespace

// The container is filled once and shared by the tests, which only read from it. The directory,
// the recorder and the flags are made anew for each test, so a pause or a log cannot carry over.
// An empty m_store means that no service is set up.
class TestContainerDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void wholeFolderStaysInsideDestination();
    void pauseAndResumeInTheMiddle();
    void listingFailureRestoresControls();

private:
    // The signature grants read and list, since a folder download needs both. An expiry in the
    // past gives a link whose listing is refused.
    QString folderLink(const QDateTime &expiry = QDateTime::currentDateTimeUtc().addSecs(3600)) const
    {
        return m_store->containerUrl(m_container) + "/set?" + m_store->containerSas(m_container, "rl", expiry);
    }
    // Returns only when the transfer has finished, failed or paused, so a test can check the
    // results straight after it.
    void run(const QString &link, const QString &destination)
    {
        download::containerDownload(link, destination, std::nullopt, *m_view, *m_flags);
    }
    QStringList filesUnder(const QString &root) const;

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    QString m_container = QStringLiteral("chunkedfolder");
    // The keys lack the "set/" prefix, so one key serves for the blob name and for the path below
    // the destination.
    QMap<QString, QByteArray> m_files;   // relative to the folder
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
    // A run that was broken off may have left the container behind with other blobs in it.
    m_store->deleteContainer(m_container);
    m_store->createContainer(m_container);
    // One byte over a chunk makes sub/b.bin the only file here with two chunks, the second a
    // single byte. The name with spaces and a percent sign has to survive URL encoding.
    m_files = {
        {"a.txt", testBytes(1000, 21)},
        {"my file 100%.txt", testBytes(77, 22)},
        {"empty.txt", QByteArray()},
        {"sub/b.bin", testBytes(chunkSize + 1, 23)},
        {"sub/deeper/c.txt", testBytes(5000, 24)},
    };
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        m_store->uploadBlob(m_container, "set/" + it.key(), it.value());
    // Kept as downloaded, but counted as failed.
    m_store->uploadBlob(m_container, "set/wrong md5.txt", "stored with another digest", testsupport::Md5::Wrong);
    // These blobs bear the names of directories that the nested files need. They must not become
    // files, or sub/b.bin could not be written.
    m_store->createFolderMarker(m_container, "set/sub");
    m_store->createFolderMarker(m_container, "set/sub/deeper");
    // Outside the folder, and names that would leave the destination.
    m_store->uploadBlob(m_container, "other/x.txt", "not in the folder");
    m_store->uploadBlob(m_container, "set/..\\..\\evil.txt", "escaped");
    m_store->uploadBlob(m_container, "set/C:/evil.txt", "escaped");
}

void TestContainerDownload::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

void TestContainerDownload::init()
{
    // The skip stands here, before each test, because initTestCase() returns quietly without a
    // service.
    if (!m_store)
        QSKIP("VELLORA_TEST_AZURITE_BLOB is not set: start the test services (tests/services/services.sh) or use ./test.sh");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_view = std::make_unique<chunkedtest::HookView>();
    m_flags = std::make_unique<download::DownloadFlags>();
    m_view->appendLog("Downloading...\n");
}

// Hidden files are included so that leftovers show as well. The iterator promises no order, hence
// the sort.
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
    // Listed from the parent of the destination, so a file written beside "out" would show. The
    // exact list also rules out partial files and records left behind.
    QCOMPARE(filesUnder(m_dir->path()), QStringList({"out/a.txt", "out/empty.txt", "out/my file 100%.txt",
                                                     "out/sub/b.bin", "out/sub/deeper/c.txt",
                                                     "out/wrong md5.txt"}));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        QCOMPARE(fileBytes(QDir(dest).filePath(it.key())), it.value());

    const QString log = m_view->logText();
    // The emulator keeps the backslashes of a name as "/"; refused either way.
    QVERIFY2(log.contains(QRegularExpression(R"(Refused "set/\.\.[/\\]\.\.[/\\]evil\.txt")")), qPrintable(log));
    QVERIFY(log.contains("Refused \"set/C:/evil.txt\""));
    // Per file, the texts of a single download.
    QVERIFY(log.contains("\n" + QDir(dest).filePath("sub/b.bin") + "\nDownloading 100 MB chunks: 2/2\nVerifying file integrity...\n"));
    QCOMPARE(log.count("File integrity verified!"), 4);
    QVERIFY(log.contains("\nWARNING! md5 hash did not match, file may be corrupted\nDownload Complete!\n"));
    // The 5 are the entries of m_files. The 3 are the blob with the wrong digest and the two
    // refused names. Folder markers count as neither.
    QVERIFY(log.endsWith("\nFolder download finished: 5 files done, 3 failed\n"));
    QCOMPARE(m_view->warnings(), QStringList(kSomeFailed));   // once, however many failed
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
    QVERIFY(m_view->isEnabled(Button::Pause));
}

void TestContainerDownload::pauseAndResumeInTheMiddle()
{
    const QString dest = m_dir->filePath("paused");
    // The hook runs inside the transfer's own call to showProgress(), so the pause is requested at
    // an exact point: after the first chunk of sub/b.bin, the only file that can report "1/2".
    m_view->onProgress = [this](const QString &text) {
        if (text == "1/2")
            download::onPauseButtonClick(*m_view, *m_flags);
    };
    run(folderLink(), dest);

    QVERIFY(m_view->logText().endsWith("1/2" + download::pausedText()));
    QCOMPARE(m_flags->saveDirectoryResume(), dest);
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));
    QVERIFY(!m_view->isEnabled(Button::Download));
    // Exactly the first chunk is on disk, and this is the offset from which the second run must
    // continue.
    QCOMPARE(fileSize(dest + "/sub/b.bin.tmp"), chunkSize);
    QVERIFY(!QFile::exists(dest + "/sub/b.bin"));
    // A pause stops the whole folder, not just the current file, so the file after sub/b.bin has
    // not been started.
    QVERIFY(!QFile::exists(dest + "/sub/deeper/c.txt"));
    QCOMPARE(fileBytes(dest + "/a.txt"), m_files["a.txt"]);

    // Resume: the folder request takes the remembered destination and leaves the resume flag set.
    m_view->onProgress = nullptr;
    // With the log emptied, the checks below can only match lines of the second run.
    m_view->clearLog();
    m_flags->resumeRequested = 1;
    run(folderLink(), m_flags->takeSaveDirectoryResume());

    QCOMPARE(m_flags->resumeRequested.load(), 0);
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        QCOMPARE(fileBytes(QDir(dest).filePath(it.key())), it.value());
    QVERIFY(!QFile::exists(dest + "/sub/b.bin.tmp"));
    const QString log = m_view->logText();
    // Files finished before the pause are recognised and not fetched again.
    QVERIFY(log.contains("\n" + QDir(dest).filePath("a.txt") + "\nAlready complete\n"));
    QVERIFY(log.contains("\n" + QDir(dest).filePath("empty.txt") + "\nAlready complete\n"));
    // 20971520 is 20 * 1024 * 1024, one full chunk, so a single byte of sub/b.bin is left to
    // fetch.
    QVERIFY(log.contains("Detected aborted download at " + QDir(dest).filePath("sub/b.bin") + ".tmp\nResuming Download at 20971520 bytes\n"));
    // The same totals as for an uninterrupted run: files already complete count as done, and the
    // three bad blobs fail again.
    QVERIFY(log.endsWith("\nFolder download finished: 5 files done, 3 failed\n"));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
}

void TestContainerDownload::listingFailureRestoresControls()
{
    const QString dest = m_dir->filePath("never");
    // The link expired ten minutes ago, so the service refuses the listing itself.
    run(folderLink(QDateTime::currentDateTimeUtc().addSecs(-600)), dest);

    QCOMPARE(m_view->warnings(),
             QStringList("Error|Could not find a valid Azure Container folder at this URL, wrong link or access expired"));
    // A refused listing must leave no trace on disk, not even an empty destination folder.
    QVERIFY(!QFile::exists(dest));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
}

// The recorder takes the place of the screen, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(TestContainerDownload)
#include "tst_containerdownload.moc"
