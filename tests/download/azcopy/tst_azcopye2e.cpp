// The real AzCopy, started by the real request and runner, against the Blob emulator: links on its
// product-style host name (AzCopy tells a blob source by the host), over HTTP.
#include <QtTest>

#include "common/recordingview.h"
#include "common/fakeenvironment.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "download/azcopy/azcopycommand.h"
#include "download/request.h"
#include "download/transfers.h"
#include "common/throttledrelay.h"

using download::Button;

namespace {

const QString kContainer = "runner-e2e";
const QString kHeader =
    "If download fails, resume by attempting the download again to the same location and filename\n";
// Marks an honoured Pause or Abort in the log; the saved download_log.txt ends with this line.
const QString kSaving = "Saving paused job information at download_log.txt\n";
constexpr int kTransferTimeoutMs = 120000;

} // namespace

// The tests share one container, filled once in initTestCase, and one temporary working directory,
// where each test downloads into a folder of its own. A test presses a button through request(),
// waits for the worker to finish, and then compares the view, the flags and the files on disk.
class TestAzcopyEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void fileCodeWithCopy();
    void containerAndFolderCodesWithSync_data();
    void containerAndFolderCodesWithSync();
    void pauseThenResumeFinishes();
    void abortStopsTheTool();
    void expiredSasShowsOnlyToolLines();
    // Stays last: Qt Test runs the slots in the order of their declaration, and this one inspects
    // the logs that the earlier runs left. Run alone it finds none and fails.
    void toolFilesStayInTheCacheFolder();

private:
    void request(const QString &link, const QString &destination, bool resume = false);
    void waitForEnd();
    void verifyFolder(const QString &folder, const QMap<QString, QByteArray> &files, const QString &prefix = {});
    QString sasSignature(const QString &link) const { return QUrlQuery(QUrl(link)).queryItemValue("sig"); }
    QString slowBigFolderLink() const;
    void verifyNoPartialFiles(const QString &folder);

    std::unique_ptr<testsupport::SharedKeyClient> m_azurite;
    std::unique_ptr<ThrottledRelay> m_relay;
    QString m_host;
    QTemporaryDir m_work;
    QString m_previousDir;
    QByteArray m_file;
    QMap<QString, QByteArray> m_containerFiles;   // name -> bytes
    QMap<QString, QByteArray> m_bigFolder;
    download::DownloadFlags m_flags;
    std::unique_ptr<RecordingView> m_view;
    FakeEnvironment m_env;
};

void TestAzcopyEndToEnd::initTestCase()
{
    VELLORA_REQUIRE_ENV(azcopy, "VELLORA_TEST_AZCOPY");
    VELLORA_REQUIRE_ENV(host, "VELLORA_TEST_AZURITE_BLOB_HOST");
    m_host = host;
    QVERIFY(m_work.isValid());
    const QDir work(m_work.path());
    QVERIFY(work.mkpath("data"));
    // The program looks for the tool in the data folder of its working directory, so the link
    // carries the name it expects on this system, and the working directory changes to m_work
    // below.
    QVERIFY(QFile::link(azcopy, work.filePath("data/" + *download::azcopyExecutableName(download::operatingSystemName()))));
    // A home of this test's own: the tool's logs go to its cache folder, and nothing into ~/.azcopy.
    QVERIFY(work.mkpath("home"));
    qputenv("HOME", work.filePath("home").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", work.filePath("home/.cache").toLocal8Bit());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_work.path()));

    m_file = testsupport::testBytes(3 * 1024 * 1024 + 17);
    m_containerFiles = {{"top.txt", "top level\n"}, {"sub/one.bin", testsupport::testBytes(70000)},
                        {"sub/deeper/two.txt", "two\n"}};
    // Names run from big/part00.bin to big/part23.bin, and the sizes differ by one byte from file
    // to file. Together they are 100663572 bytes, which take about 6.3 seconds at 16000000 bytes
    // per second.
    for (int i = 0; i < 24; ++i)
        m_bigFolder.insert(QString("big/part%1.bin").arg(i, 2, 10, QChar('0')), testsupport::testBytes(4 * 1024 * 1024 + i));

    VELLORA_NO_THROW({
        m_azurite = std::make_unique<testsupport::SharedKeyClient>(host);
        m_azurite->deleteContainer(kContainer);
        m_azurite->createContainer(kContainer);
        // The big folder is fetched through a relay at 16 MB/s: about six seconds, while the tool
        // writes a line only every two.
        m_relay = std::make_unique<ThrottledRelay>(QUrl(host).port(), 16 * 1000 * 1000);
        m_azurite->uploadBlob(kContainer, "single file.bin", m_file);
        m_azurite->createFolderMarker(kContainer, "sub");
        m_azurite->createFolderMarker(kContainer, "sub/deeper");
        for (auto it = m_containerFiles.begin(); it != m_containerFiles.end(); ++it)
            m_azurite->uploadBlob(kContainer, it.key(), it.value());
        m_azurite->createFolderMarker(kContainer, "big");
        for (auto it = m_bigFolder.begin(); it != m_bigFolder.end(); ++it)
            m_azurite->uploadBlob(kContainer, it.key(), it.value());
    });
}

// Only the port changes. The host name must stay, because AzCopy tells a blob source by it, and
// the signature stays valid because a SAS signs the resource path and not the port. The relay
// listens on loopback only, so the host name has to resolve there. The SAS needs "l" besides "r",
// since a sync lists the folder first.
QString TestAzcopyEndToEnd::slowBigFolderLink() const
{
    QUrl url(m_azurite->blobUrl(kContainer, "big"));
    url.setPort(m_relay->port());
    return url.toString(QUrl::FullyEncoded) + "?" +
           m_azurite->containerSas(kContainer, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
}

void TestAzcopyEndToEnd::cleanupTestCase()
{
    // Leaves the temporary folder before m_work removes it. The name is empty if initTestCase
    // ended before noting it, and then the directory was not changed either.
    if (!m_previousDir.isEmpty())
        QDir::setCurrent(m_previousDir);
}

// The flags outlive a test, so a Pause or Abort left over from a failed one would stop the next
// transfer. The new view starts with an empty log, on which the startsWith checks rely.
void TestAzcopyEndToEnd::init()
{
    m_flags.global_pause = 0;
    m_flags.global_abort = 0;
    m_flags.resumeRequested = 0;
    m_view = std::make_unique<RecordingView>();
    m_env = FakeEnvironment();
}

void TestAzcopyEndToEnd::cleanup()
{
    download::stopAllTransfers();   // a failed test leaves no tool behind
    // The worker writes to m_view and m_flags by reference, so it must be gone before the next
    // init() replaces the view.
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
}

// Both dialogs get the same answer, so a caller need not say whether its link is a file or a
// folder. The transfer goes on in a worker after the click returns; callers follow up with
// waitForEnd() or a wait for some output.
void TestAzcopyEndToEnd::request(const QString &link, const QString &destination, bool resume)
{
    m_env.entry = link;
    m_env.folderAnswer = destination;
    m_env.fileAnswer = destination;
    if (resume)
        download::onResumeButtonClick(m_env, *m_view, *m_view, m_flags, download::TransferOptions{});
    else
        download::onDownloadButtonClick(m_env, *m_view, *m_view, m_flags, download::TransferOptions{});
}

// Checks what holds after success, failure, Pause and Abort alike. Whether Resume is shown depends
// on the way the run ended, so that is left to the test.
void TestAzcopyEndToEnd::waitForEnd()
{
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kTransferTimeoutMs);
    QVERIFY(m_view->isEnabled(Button::Download));
    QVERIFY(!m_view->buttonRow().contains("Pause"));
    QVERIFY(!m_view->buttonRow().contains("Abort"));
}

void TestAzcopyEndToEnd::verifyFolder(const QString &folder, const QMap<QString, QByteArray> &files,
                                      const QString &prefix)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        // A folder download puts the folder's content straight into the destination: with the
        // prefix "big/", the key "big/part00.bin" is looked up as "part00.bin". The prefix is cut
        // by length only, so each key passed in must begin with it. Additional files in the folder
        // are not noticed.
        const QString relative = it.key().mid(prefix.size());
        QVERIFY2(testsupport::fileBytes(QDir(folder).filePath(relative)) == it.value(), qPrintable(relative + " differs"));
    }
}

void TestAzcopyEndToEnd::verifyNoPartialFiles(const QString &folder)
{
    // The names begin with a dot, so without QDir::Hidden the iterator would skip them on Unix and
    // the check would pass whatever was left.
    QDirIterator it(folder, {".azDownload-*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The message can be built even when the check passes, hence the second hasNext() before
    // next().
    QVERIFY2(!it.hasNext(), qPrintable("a partial file of the tool was left: " + (it.hasNext() ? it.next() : QString())));
}

// Every run's logs are in the cache folder; no job plan outlives its run; nothing goes to ~/.azcopy but
// the empty folder the tool makes for its process ids.
void TestAzcopyEndToEnd::toolFilesStayInTheCacheFolder()
{
    const QDir cache(m_work.filePath("home/.cache/" + QCoreApplication::applicationName() + "/azcopy"));
    // Finding logs also shows that this is the folder the tool really used; otherwise the absence
    // of plans below would prove nothing.
    QVERIFY2(!QDir(cache.filePath("logs")).entryList({"*.log"}, QDir::Files).isEmpty(), qPrintable(cache.path()));
    QDirIterator plans(cache.filePath("plans"), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY2(!plans.hasNext(), qPrintable("a job plan was left: " + (plans.hasNext() ? plans.next() : QString())));
    QDirIterator home(m_work.filePath("home/.azcopy"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!home.hasNext(), qPrintable("the tool wrote into the home folder: " + (home.hasNext() ? home.next() : QString())));
}

void TestAzcopyEndToEnd::fileCodeWithCopy()
{
    const QString link = m_azurite->blobLink(kContainer, "single file.bin");
    // For a file the destination is the full file name, here with a space in it, and its folder is
    // made beforehand.
    const QString destination = m_work.filePath("file-dest/single file.bin");
    QVERIFY(QDir().mkpath(m_work.filePath("file-dest")));
    request(link, destination);
    waitForEnd();
    QVERIFY2(testsupport::fileBytes(destination) == m_file, qPrintable(m_view->logText()));
    const QString log = m_view->logText();
    QVERIFY(log.startsWith("Downloading...\n" + kHeader));
    QVERIFY(m_view->warnings().isEmpty());
    // The signature is what makes the link usable, so it must not reach a log that is shown and
    // saved.
    QVERIFY2(!log.contains(sasSignature(link)), "the tool's output shows the SAS signature");
    QVERIFY(m_env.diagnostics.isEmpty());
}

void TestAzcopyEndToEnd::containerAndFolderCodesWithSync_data()
{
    QTest::addColumn<bool>("wholeContainer");
    QTest::newRow("container code") << true;
    QTest::newRow("folder code") << false;
}

void TestAzcopyEndToEnd::containerAndFolderCodesWithSync()
{
    QFETCH(bool, wholeContainer);
    // A destination for each row, so that files from one cannot satisfy the checks of the other.
    const QString destination = m_work.filePath(wholeContainer ? "container-dest" : "folder-dest");
    QVERIFY(QDir().mkpath(destination));
    // A folder code: the folder's URL with a SAS that lets it be listed.
    const QString link = wholeContainer
        ? m_azurite->containerLink(kContainer)
        : m_azurite->blobUrl(kContainer, "sub") + "?" +
              m_azurite->containerSas(kContainer, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    request(link, destination);
    waitForEnd();
    const QString log = m_view->logText();
    QVERIFY2(m_view->warnings().isEmpty(), qPrintable(log));
    // The container link goes to the emulator directly and not through the relay, so the big
    // folder arrives here at full speed.
    if (wholeContainer) {
        verifyFolder(destination, m_containerFiles);
        verifyFolder(destination, m_bigFolder);
        QVERIFY(testsupport::fileBytes(destination + "/single file.bin") == m_file);
    } else {
        // The folder's own name is dropped: sub/deeper/two.txt arrives as deeper/two.txt. The file
        // top.txt lies outside the folder and must not come along.
        verifyFolder(destination, {{"sub/one.bin", m_containerFiles["sub/one.bin"]},
                                   {"sub/deeper/two.txt", "two\n"}}, "sub/");
        QVERIFY(!QFileInfo::exists(destination + "/top.txt"));
    }
    QVERIFY2(!log.contains(sasSignature(link)), "the tool's output shows the SAS signature");
}

// Pause as soon as the tool reports its job: the tool is killed at its next line (its first progress
// line), long before ~100 MiB are through; Resume runs the same sync into the same folder and finishes it.
void TestAzcopyEndToEnd::pauseThenResumeFinishes()
{
    const QString link = slowBigFolderLink();
    const QString destination = m_work.filePath("paused-dest");
    QVERIFY(QDir().mkpath(destination));
    request(link, destination);
    QTRY_VERIFY_WITH_TIMEOUT(m_view->logText().contains("has started"), kTransferTimeoutMs);
    download::onPauseButtonClick(*m_view, m_flags);
    waitForEnd();

    const QString log = m_view->logText();
    const int saving = log.indexOf(kSaving);
    QVERIFY2(saving > 0, qPrintable(log));
    // The saved log is the shown text up to and including the saving line. Output that the stopped
    // tool had already printed may still follow in the view, but not in the file.
    QCOMPARE(testsupport::fileBytes(destination + "/download_log.txt"), log.left(saving + kSaving.size()).toLocal8Bit());
    QCOMPARE(m_view->buttonRow(), QStringList{"Resume"});
    // Pressing Pause disables the button; it has to be usable again for the next transfer although
    // it is hidden now.
    QVERIFY(m_view->isEnabled(Button::Pause));
    QCOMPARE(m_flags.saveDirectoryResume(), destination);
    int complete = 0;
    // Counts the files that are already whole; mid(4) cuts "big/". If all 24 were, the pause came
    // too late to test anything.
    for (auto it = m_bigFolder.begin(); it != m_bigFolder.end(); ++it)
        complete += testsupport::fileBytes(destination + "/" + it.key().mid(4)) == it.value();
    QVERIFY2(complete < m_bigFolder.size(), qPrintable("every file arrived before the pause:\n" + log));
    verifyNoPartialFiles(destination);

    request(link, QString(), true);   // no dialog: the remembered folder
    waitForEnd();
    QVERIFY2(m_view->warnings().isEmpty(), qPrintable(m_view->logText()));
    // The view is the one from the paused run, so this shows both that Resume began a new log and
    // that the old Pause did not stop the second run.
    QVERIFY(!m_view->logText().contains(kSaving));
    QCOMPARE(m_view->buttonRow(), QStringList{});
    verifyFolder(destination, m_bigFolder, "big/");
    verifyNoPartialFiles(destination);
}

void TestAzcopyEndToEnd::abortStopsTheTool()
{
    const QString link = slowBigFolderLink();
    const QString destination = m_work.filePath("aborted-dest");
    QVERIFY(QDir().mkpath(destination));
    request(link, destination);
    QTRY_VERIFY_WITH_TIMEOUT(m_view->logText().contains("has started"), kTransferTimeoutMs);
    download::onAbortButtonClick(*m_view, m_flags);
    // Checked before the wait: the click itself empties the row, without waiting for the worker.
    // The same check after waitForEnd() shows that the worker does not bring Resume back.
    QCOMPARE(m_view->buttonRow(), QStringList{});
    waitForEnd();
    const QString log = m_view->logText();
    QVERIFY2(log.contains(kSaving), qPrintable(log));
    QVERIFY(QFileInfo::exists(destination + "/download_log.txt"));
    QCOMPARE(m_view->buttonRow(), QStringList{});
    // The worker takes the request back once it is honoured, or the next transfer would stop at
    // once.
    QCOMPARE(m_flags.global_abort.load(), 0);
    // The leading space matters: a status line with "20 Pending" contains "0 Pending" but not " 0
    // Pending", which stands only where no file is left to fetch.
    QVERIFY2(!log.contains(" 0 Pending"), qPrintable("the transfer was not stopped:\n" + log));
    verifyNoPartialFiles(destination);
}

void TestAzcopyEndToEnd::expiredSasShowsOnlyToolLines()
{
    const QString link = m_azurite->blobLink(kContainer, "single file.bin", "r",
                                             QDateTime::currentDateTimeUtc().addSecs(-3600));
    const QString destination = m_work.filePath("expired-dest/single file.bin");
    QVERIFY(QDir().mkpath(m_work.filePath("expired-dest")));
    request(link, destination);
    waitForEnd();
    // The code check notes the bad link once but does not hold the transfer back; the tool still
    // starts and reports the refusal in its own words.
    QCOMPARE(m_env.diagnostics, QStringList{"Not a blob? Invalid SAS URL"});
    QVERIFY(m_view->warnings().isEmpty());
    const QString log = m_view->logText();
    QVERIFY(log.startsWith("Downloading...\n" + kHeader));
    QVERIFY2(log.size() > QString("Downloading...\n" + kHeader).size(), "the tool said nothing");
    // No Pause or Abort was pressed, so a failed run must not claim to save paused job
    // information.
    QVERIFY(!log.contains(kSaving));
    QVERIFY(!QFileInfo::exists(destination));
    QVERIFY2(!log.contains(sasSignature(link)), "the tool's output shows the SAS signature");
}

// RecordingView takes the place of the window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestAzcopyEndToEnd)
#include "tst_azcopye2e.moc"
