// The chunked downloader against the Blob emulator: a whole run, continuing from a partial file, the
// MD5 outcomes, Pause and Abort (also Abort while paused), a blob replaced between ranges, failures
// that must leave usable controls, a connection broken in the middle of a range (only that piece is
// fetched again) and a process killed at random moments with pieces in flight.
#include <memory>
#include <thread>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "download/builtin/blobtofile.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/builtin/chunkplan.h"
#include "download/engines.h"
#include "download/request.h"
#include "storage/blobclient.h"
#include "storage/links.h"
#include "common/faultproxy.h"
#include "common/progresschecks.h"

using chunkedtest::fileBytes;
using chunkedtest::fileSize;
using chunkedtest::testBytes;
using chunkedtest::writeFile;
using download::Button;
using Verification = download::TransferProgress::Verification;
using download::chunkSize;
using testsupport::Md5;

namespace {

const QString kBlobError = "Error|Could not find a valid Azure Blob file at this URL, wrong link or access expired";
const qint64 kTwoRanges = chunkSize + 1;           // the second range is one byte
const qint64 kThreeRanges = 2 * chunkSize + 1;

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

class TestChunkedDownload : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void wholeRunInRanges();
    void completePartialFileGoesStraightToVerification();
    void md5Outcomes_data();
    void md5Outcomes();
    void pauseStopsInTheRangeAndNextRunContinues();
    void abortStopsWithoutResume();
    void abortWhilePausedRestoresControls();
    void blobReplacedBetweenRangesIsFetchError();
    void propertiesFailureRestoresControls_data();
    void propertiesFailureRestoresControls();
    void zeroSizeBlobEndsQuietly();
    void localFailuresRestoreControls_data();
    void localFailuresRestoreControls();
    void partialWithoutRecordStartsAgain();
    void brokenConnectionIsRetriedAlone();
    void changedByteIsCaught_data();
    void changedByteIsCaught();
    void killedAtRandomMomentsContinues();

private:
    QString upload(const QString &name, const QByteArray &data, Md5 md5 = Md5::Correct);
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void run(const QString &link, const QString &destination)
    {
        download::chunksDownload(link, destination, {}, *m_view, *m_flags);
    }
    void verifyControlsRestored();
    // Presses a button (Pause or Abort handler) when the given progress count is shown.
    void pressAt(const QString &count, void (*handler)(download::DownloadView &, download::DownloadFlags &))
    {
        m_view->onProgress = [this, count, handler](const QString &text) {
            if (text == count)
                handler(*m_view, *m_flags);
        };
    }

    QString m_endpoint;
    QString m_container;
    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<chunkedtest::HookView> m_view;
    std::unique_ptr<download::DownloadFlags> m_flags;
    int m_count = 0;
};

void TestChunkedDownload::init()
{
    testsupport::useQuickRetries();
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    m_endpoint = endpoint;
    m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
    m_container = QStringLiteral("chunked%1").arg(++m_count);
    m_store->createContainer(m_container);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_view = std::make_unique<chunkedtest::HookView>();
    m_flags = std::make_unique<download::DownloadFlags>();
    // As the request leaves the screen for the downloader.
    m_view->appendLog("Downloading...\n");
    m_view->setButtonEnabled(Button::Download, false);
}

void TestChunkedDownload::cleanup()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

QString TestChunkedDownload::upload(const QString &name, const QByteArray &data, Md5 md5)
{
    m_store->uploadBlob(m_container, name, data, md5);
    return m_store->blobLink(m_container, name);
}

void TestChunkedDownload::verifyControlsRestored()
{
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
    QVERIFY(m_view->isEnabled(Button::Pause));
}

void TestChunkedDownload::wholeRunInRanges()
{
    const QByteArray data = testBytes(kTwoRanges, 1);
    const QString link = upload("sets/run one.bin", data);
    const QString dest = path("new/nested/run one.bin");

    run(link, dest);

    QCOMPARE(fileBytes(dest), data);
    QVERIFY(!QFile::exists(dest + ".tmp"));
    const QString hex = md5Hex(data);
    QCOMPARE(m_view->logText(), "Downloading...\n\n" + dest + "\nDownloading 100 MB chunks: 2/2"
                                    + "\nVerifying file integrity...\nmd5 hash: " + hex + "\nAzure hash: " + hex
                                    + "\nFile integrity verified!\nDownload Complete!\n");
    const QStringList events = m_view->eventList();
    const QStringList progress = events.filter("progress:");
    QCOMPARE(progress, QStringList({"progress:0/2", "progress:1/2", "progress:2/2"}));
    // Byte progress: from the resume offset, growing with the written prefix, to the end.
    const QStringList bytes = m_view->byteReports();
    const QString total = QString::number(kTwoRanges);
    QCOMPARE(bytes.first(), "0/" + total);
    QCOMPARE(bytes.last(), total + "/" + total);
    for (int i = 1; i < bytes.size(); ++i)
        QVERIFY(bytes[i].section('/', 0, 0).toLongLong() > bytes[i - 1].section('/', 0, 0).toLongLong());
    // The whole progress values: from nothing to every byte, verified at the end.
    const QList<download::TransferProgress> reports = m_view->progressReports();
    const QString fault = progressFault(reports, kTwoRanges, Verification::Verified);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(reports.first().bytesDone, 0);
    QCOMPARE(reports.first().bytesTotal, kTwoRanges);
    QCOMPARE(reports.last().filesTotal, 1);
    QVERIFY(!reports.last().folder);
    QVERIFY(events.indexOf("show:Pause") < events.indexOf("show:Abort"));
    QVERIFY(events.indexOf("show:Abort") < events.indexOf("progress:0/2"));
    QVERIFY(m_view->warnings().isEmpty());
    verifyControlsRestored();
}

void TestChunkedDownload::completePartialFileGoesStraightToVerification()
{
    const QByteArray data = testBytes(5000, 2);
    const QString link = upload("done.bin", data);
    const QString dest = path("done.bin");
    QVERIFY(writeFile(dest + ".tmp", data));
    QVERIFY(testsupport::writeRecord(dest + ".tmp", storage::BlobClient(*storage::parseBlobLink(link)).getProperties().etag,
                                     data.size(), data.size()));
    QVERIFY(writeFile(dest, "an older file at the destination"));

    run(link, dest);

    QCOMPARE(fileBytes(dest), data);
    QVERIFY(!QFile::exists(dest + ".tmp"));
    const QString log = m_view->logText();
    QVERIFY(log.startsWith("Downloading...\n\nDetected aborted download at " + dest + ".tmp\nResuming Download at 5000 bytes\n\n"
                           + dest + "\nDownloading 100 MB chunks: \nVerifying file integrity...\n"));
    QVERIFY(log.endsWith("File integrity verified!\nDownload Complete!\n"));
    const QStringList events = m_view->eventList();
    QVERIFY(events.filter("progress:").isEmpty());
    QVERIFY(!events.contains("show:Pause"));
    QVERIFY(!events.contains("show:Abort"));
    verifyControlsRestored();
}

void TestChunkedDownload::md5Outcomes_data()
{
    QTest::addColumn<int>("md5");
    QTest::newRow("no Content-MD5") << int(Md5::None);
    QTest::newRow("wrong Content-MD5") << int(Md5::Wrong);
}

void TestChunkedDownload::md5Outcomes()
{
    QFETCH(int, md5);
    // Of two ranges: the emulator answers a range of the whole blob with the stored MD5.
    const QByteArray data = testBytes(300 * 1024, 3);
    const QString dest = path("checked.bin");
    run(upload("checked.bin", data, Md5(md5)), dest);

    // Either way the file is completed.
    QCOMPARE(fileBytes(dest), data);
    QVERIFY(!QFile::exists(dest + ".tmp"));
    const QString log = m_view->logText();
    QVERIFY(log.endsWith("\nDownload Complete!\n"));
    const QString fault = progressFault(m_view->progressReports(), data.size(),
                                        Md5(md5) == Md5::None ? Verification::Unverified : Verification::Mismatch);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (Md5(md5) == Md5::None) {
        QVERIFY(log.contains(QRegularExpression("1/1\nWARNING: md5 hash not present on server side, could not verify file "
                                                "integrity\nEvery range was checked against the MD5 the service sent with it "
                                                "\\([2-9] ranges, all matched\\)\\.\nDownload Complete!\n")));
        QVERIFY(!log.contains("Verifying file integrity"));
        QVERIFY(m_view->warnings().isEmpty());
    } else {
        QVERIFY(log.contains("\nVerifying file integrity...\nmd5 hash: " + md5Hex(data) + "\nAzure hash: "));
        QVERIFY(!log.contains("File integrity verified!"));
        QCOMPARE(m_view->warnings(), QStringList("md5 Warning!|WARNING! md5 hash did not match, file may be corrupted"));
        // Every range matched the MD5 sent with it: it is the stored one that is out of date.
        QVERIFY(log.contains("\n" + download::staleMd5Text() + "\nDownload Complete!\n"));
        // The box comes before the rename and the closing text.
        const QStringList events = m_view->eventList();
        QVERIFY(events.indexOf(QRegularExpression("^warning:md5")) < events.indexOf("append:\nDownload Complete!\n"));
    }
    verifyControlsRestored();
}

void TestChunkedDownload::pauseStopsInTheRangeAndNextRunContinues()
{
    const QByteArray data = testBytes(kTwoRanges, 4);
    const QString link = upload("paused.bin", data);
    const QString dest = path("paused.bin");
    pressAt("0/2", download::onPauseButtonClick);   // as the first range is asked for

    run(link, dest);

    // It stopped before the end (the pieces in flight at the press may come in first): what its record
    // names is the blob's.
    QVERIFY(m_view->logText().endsWith(download::pausedText()));
    const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");
    QVERIFY2(kept >= 0 && kept < kTwoRanges, qPrintable(QString::number(kept)));
    QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", data));
    const qint64 keptWithPieces = testsupport::recordedBytes(dest + ".tmp");
    QVERIFY(!QFile::exists(dest));
    QCOMPARE(m_flags->global_pause.load(), 0);
    QCOMPARE(m_flags->saveDirectoryResume(), dest);
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));
    QVERIFY(m_view->eventList().contains("show:Resume:default"));
    QVERIFY(m_view->isEnabled(Button::Pause));
    QVERIFY(!m_view->isEnabled(Button::Download));

    // Resume: the request takes the remembered destination and starts a new run.
    m_view->onProgress = nullptr;
    m_view->clearLog();
    m_view->hideButton(Button::Resume);
    const int before = m_view->eventList().size();
    const int reportsBefore = m_view->byteReports().size();
    run(link, m_flags->takeSaveDirectoryResume());

    QCOMPARE(fileBytes(dest), data);
    QVERIFY(m_view->logText().startsWith(QStringLiteral("\nDetected aborted download at %1.tmp\nResuming Download at %2 bytes\n").arg(dest).arg(kept)));
    QVERIFY(m_view->logText().contains("File integrity verified!"));
    const qint64 count = download::numChunks(kTwoRanges, kept);
    QCOMPARE(m_view->eventList().mid(before).filter("progress:").first(), "progress:0/" + QString::number(count));
    QCOMPARE(m_view->eventList().mid(before).filter("progress:").last(), QStringLiteral("progress:%1/%1").arg(count));
    // Byte progress starts again from what was kept: the prefix and the pieces past it.
    QCOMPARE(m_view->byteReports().value(reportsBefore), QStringLiteral("%1/%2").arg(keptWithPieces).arg(kTwoRanges));
    verifyControlsRestored();
}

void TestChunkedDownload::abortStopsWithoutResume()
{
    const QByteArray data = testBytes(kTwoRanges, 5);
    const QString dest = path("aborted.bin");
    pressAt("0/2", download::onAbortButtonClick);

    run(upload("aborted.bin", data), dest);

    QVERIFY(m_view->logText().endsWith(download::pausedText()));
    QVERIFY(!m_view->eventList().contains("show:Resume:default"));
    QCOMPARE(m_flags->global_abort.load(), 0);
    QCOMPARE(m_flags->global_pause.load(), 0);
    const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");
    QVERIFY(kept >= 0 && kept < kTwoRanges);
    QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", data));
    QVERIFY(!QFile::exists(dest));
    verifyControlsRestored();
}

void TestChunkedDownload::abortWhilePausedRestoresControls()
{
    const QByteArray data = testBytes(kTwoRanges, 6);
    const QString link = upload("pause-abort.bin", data);
    const QString dest = path("pause-abort.bin");
    pressAt("0/2", download::onPauseButtonClick);
    run(link, dest);
    QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));
    const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");

    // Abort while no worker runs: the handler's own steps, then the chunked downloader's part.
    download::onAbortButtonClick(*m_view, *m_flags);
    download::abortPausedChunkedTransfer(*m_view, *m_flags);
    QCOMPARE(m_flags->global_pause.load(), 0);
    QCOMPARE(m_flags->global_abort.load(), 0);
    QCOMPARE(m_flags->saveDirectoryResume(), QString());
    verifyControlsRestored();
    QVERIFY(!download::abortPausedChunkedTransfer(*m_view, *m_flags));   // only once

    // The partial file stays: a later download to the same destination continues it.
    QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", data));
    m_view->onProgress = nullptr;
    m_view->clearLog();
    run(link, dest);
    QCOMPARE(fileBytes(dest), data);
    QVERIFY(m_view->logText().contains(QStringLiteral("Resuming Download at %1 bytes").arg(kept)));
}

void TestChunkedDownload::blobReplacedBetweenRangesIsFetchError()
{
    const QByteArray first = testBytes(kTwoRanges, 7);
    const QString link = upload("replaced.bin", first);
    const QString dest = path("replaced.bin");
    QVERIFY(writeFile(dest, "kept"));
    m_view->onBytes = [this](qint64 done, qint64) {
        if (done != chunkSize)
            return;
        // Replaced from another thread while this one waits: the engine's own events wait meanwhile.
        std::thread replace([this] {
            testsupport::SharedKeyClient(m_endpoint).uploadBlob(m_container, "replaced.bin", testBytes(kTwoRanges, 8));
        });
        replace.join();
    };

    // One request at a time, of pieces that end where the first range does, so that the second range
    // is asked for once the first range is in and the blob was replaced.
    download::FetchTuning oneAtATime;
    oneAtATime.connections = 1;
    oneAtATime.pieceSize = 64 * 1024;
    download::chunksDownload(link, dest, {}, *m_view, *m_flags, oneAtATime);

    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("File Download Error|Unknown error downloading file "), qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains("412"), qPrintable(warnings.first()));
    // Only the first version's range is kept; the destination is untouched; nothing claims success.
    QCOMPARE(fileBytes(dest + ".tmp"), first.left(chunkSize));
    QCOMPARE(fileBytes(dest), QByteArray("kept"));
    QVERIFY(m_view->logText().endsWith("1/2" + download::continuesLaterText()));
    QVERIFY(!m_view->logText().contains("Download Complete!"));
    verifyControlsRestored();
}

void TestChunkedDownload::propertiesFailureRestoresControls_data()
{
    QTest::addColumn<bool>("expired");
    QTest::newRow("no such blob") << false;
    QTest::newRow("expired link") << true;
}

void TestChunkedDownload::propertiesFailureRestoresControls()
{
    QFETCH(bool, expired);
    QString link;
    if (expired) {
        upload("old.bin", testBytes(10, 9));
        link = m_store->blobLink(m_container, "old.bin", "r", QDateTime::currentDateTimeUtc().addSecs(-600));
    } else {
        link = m_store->blobLink(m_container, "missing.bin");
    }
    const QString dest = path("x/missing.bin");

    run(link, dest);

    QCOMPARE(m_view->warnings(), QStringList(kBlobError));
    QCOMPARE(m_view->logText(), QString("Downloading...\n"));
    QVERIFY(!QFile::exists(dest + ".tmp"));
    QVERIFY(!QFile::exists(dest));
    verifyControlsRestored();
}

void TestChunkedDownload::zeroSizeBlobEndsQuietly()
{
    const QString dest = path("empty.bin");
    run(upload("empty.bin", QByteArray()), dest);

    QCOMPARE(m_view->logText(), QString("Downloading...\n"));
    QVERIFY(m_view->warnings().isEmpty());
    QVERIFY(!QFile::exists(dest));
    QVERIFY(!QFile::exists(dest + ".tmp"));
    QVERIFY(m_view->isEnabled(Button::Download));
    QCOMPARE(m_view->buttonRow(), QStringList());
}

void TestChunkedDownload::localFailuresRestoreControls_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("partialKept");
    QTest::newRow("folder cannot be made") << "a file/x.bin" << "Could not create the folder " << false;
    QTest::newRow("destination is a folder") << "a folder" << "could not move " << true;
}

void TestChunkedDownload::localFailuresRestoreControls()
{
    QFETCH(QString, destination);
    QFETCH(QString, text);
    QFETCH(bool, partialKept);
    QVERIFY(writeFile(path("a file"), "in the way"));
    QVERIFY(QDir(m_dir->path()).mkpath("a folder/inside"));
    const QByteArray data = testBytes(2000, 14);
    const QString dest = path(destination);

    run(upload("local.bin", data), dest);

    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("File Download Error|") && warnings.first().contains(text), qPrintable(warnings.first()));
    QVERIFY(!m_view->logText().contains("Download Complete!"));
    QCOMPARE(fileBytes(dest + ".tmp"), partialKept ? data : QByteArray());
    QCOMPARE(m_view->logText().endsWith(download::continuesLaterText()), partialKept);
    QVERIFY(QFileInfo(path("a folder/inside")).isDir());
    verifyControlsRestored();
}

void TestChunkedDownload::partialWithoutRecordStartsAgain()
{
    // A partial file without a record (deleted, or of a program that did not check its ranges) may have
    // holes past any prefix and unchecked bytes: it is fetched again from its first byte, longer than
    // the blob or not.
    const QByteArray data = testBytes(100, 10);
    const QString dest = path("shrunk.bin");
    QVERIFY(writeFile(dest + ".tmp", testBytes(150, 11)));
    QVERIFY(writeFile(dest, "kept"));

    run(upload("shrunk.bin", data), dest);

    QVERIFY2(m_view->warnings().isEmpty(), qPrintable(m_view->warnings().join('\n')));
    QCOMPARE(fileBytes(dest), data);
    const QString log = m_view->logText();
    QVERIFY2(log.contains("\nThe partial file " + dest + ".tmp has no record of which of its bytes are complete and checked: "
                          "it starts again from its first byte\n\nDetected aborted download at " + dest
                          + ".tmp\nResuming Download at 0 bytes\n"), qPrintable(log));
    QVERIFY(log.endsWith("File integrity verified!\nDownload Complete!\n"));
    verifyControlsRestored();
}

void TestChunkedDownload::brokenConnectionIsRetriedAlone()
{
    const QByteArray data = testBytes(kThreeRanges, 12);
    const QString direct = upload("cut.bin", data);
    const QUrl target(m_endpoint);
    FaultProxy proxy(target.host(), quint16(target.port()));
    QVERIFY(proxy.listen());
    QUrl viaProxy(direct);
    viaProxy.setPort(proxy.port());
    const QString dest = path("cut.bin");

    // Broken in the middle of the second range's bytes: the piece that was cut is asked for again.
    proxy.cutAfter(chunkSize + chunkSize / 2);
    run(viaProxy.toString(QUrl::FullyEncoded), dest);

    QCOMPARE(proxy.cuts(), 1);
    QVERIFY2(m_view->warnings().isEmpty(), qPrintable(m_view->warnings().join('\n')));
    QCOMPARE(fileBytes(dest), data);
    QVERIFY(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"));
    verifyControlsRestored();
}

void TestChunkedDownload::changedByteIsCaught_data()
{
    QTest::addColumn<int>("changedAnswers");
    QTest::newRow("one answer changed: fetched again") << 1;
    QTest::newRow("every answer changed: fails naming the range") << 3;
}

void TestChunkedDownload::changedByteIsCaught()
{
    // A relay changes one byte of the first range's body (its length kept), as a faulty card would.
    QFETCH(int, changedAnswers);
    const QByteArray data = testBytes(3 * 1024 * 1024 + 5, 14);
    const QString direct = upload("changed.bin", data);
    const QUrl target(m_endpoint);
    FaultProxy proxy(target.host(), quint16(target.port()));
    QVERIFY(proxy.listen());
    for (int i = 0; i < changedAnswers; ++i)
        proxy.inject({FaultProxy::Kind::FlipByte, "GET", 100, {}, "x-ms-range: bytes=0-", {}});
    QUrl viaProxy(direct);
    viaProxy.setPort(proxy.port());
    const QString dest = path("changed.bin");

    run(viaProxy.toString(QUrl::FullyEncoded), dest);

    QCOMPARE(proxy.pendingFaults(), 0);
    QCOMPARE(proxy.requestsWith("x-ms-range: bytes=0-"), qMin(changedAnswers + 1, 3));
    if (changedAnswers < 3) {
        QVERIFY2(m_view->warnings().isEmpty(), qPrintable(m_view->warnings().join('\n')));
        QCOMPARE(fileBytes(dest), data);
        QVERIFY(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"));
    } else {
        const QStringList warnings = m_view->warnings();
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains("(bytes 0 to ") && warnings.first().contains("did not match the MD5 the service sent"),
                 qPrintable(warnings.first()));
        QVERIFY(!QFile::exists(dest));
        QVERIFY(!m_view->logText().contains("Download Complete!"));
    }
    verifyControlsRestored();
}

void TestChunkedDownload::killedAtRandomMomentsContinues()
{
    const QByteArray data = testBytes(kThreeRanges, 13);
    const QString link = upload("killed.bin", data);
    const QString dest = path("killed.bin");
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments from seed %u", seed);
    QRandomGenerator random(seed);

    // Each run is held a little whenever bytes arrive, with many small pieces in flight, and killed at
    // a random moment: the prefix its record holds is always the blob's beginning, whatever lies past
    // it, and the next run goes on from exactly there.
    qint64 kept = 0;
    for (int round = 0; round < 3; ++round) {
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(CHUNKED_CLI, {link, dest, "0", "256", "20"});
        QVERIFY(cli.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(chunkedtest::recordedPrefix(dest + ".tmp") > kept, 60000);
        QTest::qWait(int(random.bounded(50, 1000)));
        QVERIFY2(cli.state() == QProcess::Running, "the run ended before it was killed");
        cli.kill();
        QVERIFY(cli.waitForFinished());
        const qint64 now = chunkedtest::recordedPrefix(dest + ".tmp");
        QVERIFY2(now >= kept && now < data.size(), qPrintable(QString::number(now)));
        QVERIFY(fileSize(dest + ".tmp") >= now);
        // Every byte its record names, the prefix and the pieces past it, is the blob's.
        QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", data));
        QCOMPARE(fileBytes(dest + ".tmp").left(now), data.left(now));
        QVERIFY(!QFile::exists(dest));
        if (round > 0) {
            const QString out = QString::fromLocal8Bit(cli.readAll());
            QVERIFY2(out.contains(QStringLiteral("Resuming Download at %1 bytes").arg(kept)), qPrintable(out));
        }
        kept = now;
    }

    QProcess last;
    last.setProcessChannelMode(QProcess::MergedChannels);
    last.start(CHUNKED_CLI, {link, dest});
    QVERIFY(last.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(last.readAll());
    QVERIFY2(last.exitCode() == 0, qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Resuming Download at %1 bytes").arg(kept)), qPrintable(out));
    QVERIFY2(out.contains("File integrity verified!"), qPrintable(out));
    QCOMPARE(fileBytes(dest), data);
    QVERIFY(!QFile::exists(dest + ".tmp"));
}

QTEST_GUILESS_MAIN(TestChunkedDownload)
#include "tst_chunkeddownload.moc"
