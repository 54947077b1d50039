// The chunked engines as the program runs them: "Download Now" and Resume with useAzcopy false, on real
// download worker threads, for a file and for a folder, with Pause and Resume in the middle, Abort
// while paused, and the program-wide stop when the window closes.
#include <memory>
#include <QTemporaryDir>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/fakeenvironment.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "common/throttledrelay.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/chunkplan.h"
#include "download/request.h"
#include "download/transfers.h"

using chunkedtest::fileBytes;
using chunkedtest::fileSize;
using chunkedtest::testBytes;
using download::Button;
using download::chunkSize;

namespace {

const download::TransferOptions kChunked = [] {
    download::TransferOptions options;
    options.useAzcopy = false;
    return options;
}();

} // namespace

class TestChunkedRequest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void filePauseResume();
    void folderPauseAbortThenResumeByDownloadNow();
    void closingStopsQuietly();

private:
    void waitForWorkers() { QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 60000); }
    // Pause (or another handler) pressed from the worker's side when a count is shown, as a user would
    // press it while the next range is in flight.
    void pressAt(const QString &count, std::function<void()> press)
    {
        m_view->onProgress = [count, press](const QString &text) {
            if (text == count)
                press();
        };
    }

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    const QString m_container = QStringLiteral("chunkedrequest");
    QByteArray m_big;
    QByteArray m_small;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<chunkedtest::HookView> m_view;
    std::unique_ptr<download::DownloadFlags> m_flags;
    FakeEnvironment m_env;
};

void TestChunkedRequest::initTestCase()
{
    // Host-style links: the request tells folders by their path.
    const QString endpoint = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB_HOST");
    if (endpoint.isEmpty())
        return;
    m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
    m_store->deleteContainer(m_container);
    m_store->createContainer(m_container);
    m_big = testBytes(2 * chunkSize + 3, 31);
    m_small = testBytes(4321, 32);
    m_store->uploadBlob(m_container, "big.bin", m_big);
    m_store->createFolderMarker(m_container, "set");   // as a hierarchical namespace shows a folder
    m_store->uploadBlob(m_container, "set/one.txt", m_small);
    m_store->uploadBlob(m_container, "set/two/big.bin", m_big);
}

void TestChunkedRequest::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

void TestChunkedRequest::init()
{
    if (!m_store)
        QSKIP("VELLORA_TEST_AZURITE_BLOB_HOST is not set: start the test services (tests/services/services.sh) or use ./test.sh");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_view = std::make_unique<chunkedtest::HookView>();
    m_flags = std::make_unique<download::DownloadFlags>();
    m_env = FakeEnvironment();
}

void TestChunkedRequest::cleanup()
{
    download::stopAllTransfers();
    waitForWorkers();
}

void TestChunkedRequest::filePauseResume()
{
    const QString dest = m_dir->filePath("big.bin");
    m_env.entry = m_store->blobLink(m_container, "big.bin");
    m_env.fileAnswer = dest;
    pressAt("1/3", [this] { download::onPauseButtonClick(*m_view, *m_flags); });   // read right after

    download::onDownloadButtonClick(m_env, *m_view, *m_view, *m_flags, kChunked);
    waitForWorkers();
    QVERIFY(m_view->logText().endsWith(download::pausedText()));
    const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");
    // Stopped at the first look after the count (the rest may have come in with that range's last bytes).
    QVERIFY2(kept >= chunkSize && kept <= m_big.size(), qPrintable(QString::number(kept)));
    QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", m_big));
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));
    QVERIFY(!m_view->isEnabled(Button::Download));

    m_view->onProgress = nullptr;
    m_env.fileAnswer.clear();   // Resume asks for no destination
    download::onResumeButtonClick(m_env, *m_view, *m_view, *m_flags, kChunked);
    waitForWorkers();
    QCOMPARE(fileBytes(dest), m_big);
    const QString log = m_view->logText();
    QVERIFY(log.startsWith(QStringLiteral("Downloading...\n\nDetected aborted download at %1.tmp\nResuming Download at %2 bytes\n").arg(dest).arg(kept)));
    QVERIFY(log.endsWith("File integrity verified!\nDownload Complete!\n"));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
    QVERIFY(m_view->isEnabled(Button::Pause));
}

void TestChunkedRequest::folderPauseAbortThenResumeByDownloadNow()
{
    const QString dest = m_dir->filePath("set");
    // Through a relay at 16 MB/s, so that the big file is still coming in when Pause takes effect,
    // however busy the machine is.
    ThrottledRelay relay(QUrl(m_store->containerUrl(m_container)).port(), 16 * 1000 * 1000);
    QUrl folder(m_store->containerUrl(m_container) + "/set?" +
                m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600)));
    folder.setPort(relay.port());
    m_env.entry = folder.toString(QUrl::FullyEncoded);
    m_env.folderAnswer = dest;
    const QString bigPartial = dest + "/two/big.bin.tmp";
    {
        chunkedtest::ActWhen pause([&] { return chunkedtest::recordedPrefix(bigPartial) > 0; },
                                   [this] { download::onPauseButtonClick(*m_view, *m_flags); });
        download::onDownloadButtonClick(m_env, *m_view, *m_view, *m_flags, kChunked);
        waitForWorkers();
        QVERIFY(pause.acted());
    }
    QVERIFY(m_view->logText().endsWith(download::pausedText()));
    const qint64 kept = chunkedtest::recordedPrefix(bigPartial);
    QVERIFY2(kept > 0 && kept < m_big.size(), qPrintable(QString::number(kept)));
    QVERIFY(testsupport::recordedBytesMatch(bigPartial, m_big));
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));

    // Abort while paused: everything back to idle, the partial file kept.
    download::onAbortButtonClick(*m_view, *m_flags);
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
    QVERIFY(m_view->isEnabled(Button::Pause));
    QCOMPARE(m_flags->global_pause.load(), 0);
    QCOMPARE(m_flags->global_abort.load(), 0);
    QCOMPARE(m_flags->saveDirectoryResume(), QString());

    // A new request for the same folder and destination continues it.
    m_view->onProgress = nullptr;
    download::onDownloadButtonClick(m_env, *m_view, *m_view, *m_flags, kChunked);
    waitForWorkers();
    QCOMPARE(fileBytes(dest + "/one.txt"), m_small);
    QCOMPARE(fileBytes(dest + "/two/big.bin"), m_big);
    const QString log = m_view->logText();
    QVERIFY2(log.contains(QStringLiteral("\nDone: two/big.bin (%1 bytes, continued from %2 bytes, md5 verified)\n").arg(m_big.size()).arg(kept)),
             qPrintable(log));
    QVERIFY(log.endsWith("\nFolder download finished: 2 files done, 0 failed\n"));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
}

void TestChunkedRequest::closingStopsQuietly()
{
    const QString dest = m_dir->filePath("closing.bin");
    m_env.entry = m_store->blobLink(m_container, "big.bin");
    m_env.fileAnswer = dest;
    pressAt("0/3", [] { download::stopAllTransfers(); });

    download::onDownloadButtonClick(m_env, *m_view, *m_view, *m_flags, kChunked);
    waitForWorkers();
    // It stops in the first range; what was written stays, and nothing more touches the screen.
    QCOMPARE(m_view->eventList().last(), "progress:0/3");
    const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");
    QVERIFY(kept >= 0 && kept < chunkSize);
    QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", m_big));
    QVERIFY(!QFile::exists(dest));
}

QTEST_GUILESS_MAIN(TestChunkedRequest)
#include "tst_chunkedrequest.moc"
