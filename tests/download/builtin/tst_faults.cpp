// The built-in downloader under network faults and hostile answers: a loopback proxy in front of the
// Blob emulator stalls, resets, answers for the service or floods; blobs change between and during
// runs; a folder holds a blob named like another blob's partial file; a second process works on the
// same partial file. Each row checks its outcome, that no file of wrong content is ever named
// complete, and that Qt's network layer had nothing to warn about (a reply cancelled after it had
// already failed, say).
#include <memory>
#include <mutex>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <unistd.h>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "download/builtin/chunkplan.h"
#include "download/engines.h"
#include "download/request.h"
#include "common/faultproxy.h"

using chunkedtest::fileBytes;
using chunkedtest::fileSize;
using chunkedtest::testBytes;
using download::chunkSize;
using Fault = FaultProxy::Fault;
using Kind = FaultProxy::Kind;

namespace {

// Each value ties a row of faults_data() to a case of the switch in faults(). A new fault needs
// all three: the value, the row with what it expects, and the case that leaves its final run in
// last.
enum class Row {
    StallMidBody,
    StallBeforeHead,
    Busy503,
    ResetMidBody,
    EndlessBody,
    HugeClaimedLength,
    VersionChangeBetweenRuns,
    VersionChangeDuringRun,
    PartialNameIsABlob,
    ChangedSameLengthBlob,
    TwoProcesses,
    DiskFull,
    FirstPiece500,
    Trickle,
    OpenAfterBody,
    IgnoresIfMatch,
    RangesRefused,
};

// Qt's warnings, collected while a row runs; then passed on as before.
std::mutex g_warningsMutex;
// Guarded by g_warningsMutex, because Qt calls a message handler on whichever thread logs the
// message.
QStringList g_warnings;
// Set once by initTestCase(). Messages are handed on to it, so collecting them here does not take
// them out of the test's normal output.
QtMessageHandler g_previousHandler = nullptr;

void collectWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug and info messages are passed on without being kept, so they can't fail a row. The lock
    // covers just the append and is released before the previous handler runs.
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::lock_guard<std::mutex> lock(g_warningsMutex);
        g_warnings << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Swapping returns the list and empties it in one step under the lock. init() uses this to throw
// away what came before the row, faults() to check what the row itself caused.
QStringList takeWarnings()
{
    std::lock_guard<std::mutex> lock(g_warningsMutex);
    QStringList taken;
    taken.swap(g_warnings);
    return taken;
}

// One byte over a range gives the smallest blob of two ranges: the first is full and the second
// holds a single byte. This is why the rows wait for the count 0/2 and expect 2/2.
const qint64 kTwoRanges = chunkSize + 1;
const QString kComplete = QStringLiteral("Download Complete!");

// One run of a downloader with its own view and flags.
struct Run {
    // Each run has a fresh view and fresh flags, so the log, the boxes and a Pause from an earlier
    // run can't leak into the checks on the next one.
    std::unique_ptr<chunkedtest::HookView> view = std::make_unique<chunkedtest::HookView>();
    download::DownloadFlags flags;
    QString log() const { return view->logText(); }
    QString warnings() const { return view->warnings().join(QLatin1Char('\n')); }
};

} // namespace

// addColumn and QFETCH carry Row as a metatype. The macro specializes a Qt template, so it has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Row)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faults_data();
    void faults();

private:
    // Uploading a name again replaces both the blob and its entry in m_blobs, so later checks
    // compare with the newest content. The link returned goes straight to the service; a row that
    // needs a fault wraps it in viaProxy().
    QString upload(const QString &name, const QByteArray &data)
    {
        m_store->uploadBlob(m_container, name, data);
        m_blobs[name] = data;
        return m_store->blobLink(m_container, name);
    }
    // Changes nothing but the port, since the proxy listens on the same machine as the emulator.
    // The fully encoded form keeps the percent-escapes in the query, which a signed link needs to
    // stay valid.
    QString viaProxy(const QString &link) const
    {
        QUrl url(link);
        url.setPort(m_proxy->port());
        return url.toString(QUrl::FullyEncoded);
    }
    // Signed anew at each call, for reading and listing, and valid for one hour, so the second run
    // of a folder row gets its own link.
    QString folderLink() const
    {
        return viaProxy(m_store->containerUrl(m_container) + "/set?"
                        + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600)));
    }
    // Runs the engine directly on the test's thread and returns when the run is over, so callers
    // can read the log and the files at once. The "Downloading..." line is written here because
    // the engine is called without the button handler that would come before it.
    std::unique_ptr<Run> file(const QString &link, const QString &dest,
                              std::function<void(Run &, const QString &)> onProgress = {})
    {
        auto run = std::make_unique<Run>();
        run->view->appendLog("Downloading...\n");
        // The callback keeps a plain pointer to the Run. That holds because the Run lives on the
        // heap: its address stays the same when the unique_ptr is returned to the caller.
        if (onProgress)
            run->view->onProgress = [r = run.get(), onProgress](const QString &count) { onProgress(*r, count); };
        download::chunksDownload(link, dest, {}, *run->view, run->flags);
        return run;
    }
    std::unique_ptr<Run> folder(const QString &dest)
    {
        auto run = std::make_unique<Run>();
        run->view->appendLog("Downloading...\n");
        download::containerDownload(folderLink(), dest, std::nullopt, {}, *run->view, run->flags);
        return run;
    }
    // No file of wrong content carries a blob's name, and a run that says it completed left the blob.
    void verifyNothingWrongNamedComplete(const Run &last, const QString &dest, const QString &blob);

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_container;
    QMap<QString, QByteArray> m_blobs;   // what the service holds now
    int m_count = 0;
};

void TestFaults::initTestCase()
{
    // Faults are meant to cost seconds here, not minutes.
    testsupport::useQuickRetries(3, std::chrono::milliseconds(3000));
    // Installed after Qt Test has set up its own handler, which therefore becomes the previous one
    // and still receives every message.
    g_previousHandler = qInstallMessageHandler(collectWarning);
}

// Runs before each data row, so a row starts with its own container, proxy and folder. No queued
// fault, request count or partial file is carried over from the row before.
void TestFaults::init()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
    // A new number for each row (faults1, faults2 and so on) avoids creating a container under a
    // name that was deleted a moment ago, which the real service can refuse for a while.
    m_container = QStringLiteral("faults%1").arg(++m_count);
    m_store->createContainer(m_container);
    const QUrl target(endpoint);
    m_proxy = std::make_unique<FaultProxy>(target.host(), quint16(target.port()));
    QVERIFY(m_proxy->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_blobs.clear();
    // Must come last: it drops the warnings of the setup and of the previous row, so that faults()
    // judges only its own.
    takeWarnings();
}

void TestFaults::cleanup()
{
    // Null when init() left before it had an endpoint; there is no container to delete then.
    if (m_store)
        m_store->deleteContainer(m_container);
}

// A failing check returns from this helper only. The row is marked as failed, but faults() goes on
// with its remaining checks.
void TestFaults::verifyNothingWrongNamedComplete(const Run &last, const QString &dest, const QString &blob)
{
    // A missing file is accepted here, since a failed run may leave none. What is refused is a
    // file under the final name with other bytes.
    if (QFile::exists(dest))
        QVERIFY2(fileBytes(dest) == m_blobs.value(blob), qPrintable(dest + " holds other bytes than the blob"));
    if (last.log().contains(kComplete))
        QVERIFY2(QFile::exists(dest), qPrintable(last.log()));
}

void TestFaults::faults_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<bool>("completes");   // the last run leaves every file whole and correct
    // Searched for in the log and the boxes of the last run together. HookView shows a box as its
    // title and text joined by a bar, hence "Error|Could not find...".
    QTest::addColumn<QString>("shown");    // a text the last run shows (log or box)
    QTest::newRow("stall mid-body") << Row::StallMidBody << true << "File integrity verified!";
    QTest::newRow("stall before the head") << Row::StallBeforeHead << true << "File integrity verified!";
    QTest::newRow("one 503 with Retry-After") << Row::Busy503 << true << "File integrity verified!";
    QTest::newRow("reset mid-body") << Row::ResetMidBody << true << "File integrity verified!";
    QTest::newRow("endless body") << Row::EndlessBody << true << "File integrity verified!";
    QTest::newRow("huge claimed length") << Row::HugeClaimedLength << false
                                         << "Error|Could not find a valid Azure Blob file at this URL, wrong link or access expired";
    QTest::newRow("version change between runs") << Row::VersionChangeBetweenRuns << true << "belongs to another version of the blob";
    QTest::newRow("version change during a run") << Row::VersionChangeDuringRun << true << "belongs to another version of the blob";
    QTest::newRow("x and x.tmp in one folder") << Row::PartialNameIsABlob << true << "2 files done, 0 failed";
    QTest::newRow("changed blob of the same length") << Row::ChangedSameLengthBlob << true << "1 files done, 0 failed";
    QTest::newRow("two processes") << Row::TwoProcesses << true << "File integrity verified!";
    QTest::newRow("disk full") << Row::DiskFull << false << "No space left on device";
    QTest::newRow("500 on the first piece") << Row::FirstPiece500 << true << "File integrity verified!";
    QTest::newRow("a piece trickling at 20 KiB/s") << Row::Trickle << true << "File integrity verified!";
    QTest::newRow("complete piece, connection left open") << Row::OpenAfterBody << true << "File integrity verified!";
    QTest::newRow("service ignoring If-Match") << Row::IgnoresIfMatch << true << "File integrity verified!";
    QTest::newRow("every range refused") << Row::RangesRefused << false << "AuthenticationFailed";
}

void TestFaults::faults()
{
    QFETCH(Row, row);
    QFETCH(bool, completes);
    QFETCH(QString, shown);
    // The folder "out" does not exist yet in most rows, so the download has to create it. DiskFull
    // makes it beforehand as its mount point.
    const QString dest = m_dir->filePath("out/f.bin");
    const QByteArray v1 = testBytes(kTwoRanges, 31);
    // With equal lengths, a mix of the two versions can't be noticed by size; only the bytes or
    // the version tell them apart.
    const QByteArray v2 = testBytes(kTwoRanges, 32);   // same length, other bytes
    std::unique_ptr<Run> last;
    // Kept in sorted order, because the list is compared at the end with the sorted names found on
    // disk.
    QStringList blobs{"f.bin"};   // under the container, checked at dest's folder
    // Stays empty in the single-file rows; the checks after the switch use that to choose between
    // dest and a folder.
    QString folderDest;

    switch (row) {
    case Row::StallMidBody:
    case Row::StallBeforeHead:
    case Row::Busy503:
    case Row::ResetMidBody:
    case Row::EndlessBody: {
        const QString link = viaProxy(upload("f.bin", v1));
        Fault fault;
        fault.kind = row == Row::StallMidBody      ? Kind::StallAfter
                     : row == Row::StallBeforeHead ? Kind::StallBeforeHead
                     : row == Row::ResetMidBody    ? Kind::ResetAfter
                     : row == Row::EndlessBody     ? Kind::EndlessBody
                                                   : Kind::Answer;
        fault.bytes = 1024 * 1024;
        if (row == Row::Busy503)
            fault.answer = "HTTP/1.1 503 Server Busy\r\nRetry-After: 1\r\nx-ms-error-code: ServerBusy\r\nContent-Length: 0\r\n\r\n";
        m_proxy->inject(fault);
        last = file(link, dest);
        // Proves that the fault was really met. Without this, a row could pass on an undisturbed
        // download.
        QCOMPARE(m_proxy->pendingFaults(), 0);
        if (row == Row::EndlessBody) {
            // A head that names the very range asked for, then more bytes than it: the piece is done
            // with the bytes asked for, and the rest is never taken.
            QVERIFY(last->warnings().isEmpty());
        }
        break;
    }
    case Row::FirstPiece500:
    case Row::Trickle:
    case Row::OpenAfterBody: {
        const QString link = viaProxy(upload("f.bin", v1));
        Fault fault;
        // Ties the fault to the request that starts at the blob's first byte, so the other pieces
        // in flight are served normally.
        fault.headContains = "bytes=0-";
        fault.kind = row == Row::FirstPiece500 ? Kind::Answer : row == Row::Trickle ? Kind::Trickle : Kind::OpenAfterBody;
        fault.bytes = 20 * 1024;
        fault.answer = row == Row::FirstPiece500
                           ? "HTTP/1.1 500 Internal Server Error\r\nx-ms-error-code: InternalError\r\nContent-Length: 0\r\n\r\n"
                           : QByteArray();
        m_proxy->inject(fault);
        last = file(link, dest);
        QCOMPARE(m_proxy->pendingFaults(), 0);
        // The fault must be overcome without a box: one slow or failed piece is no reason to
        // disturb the user.
        QVERIFY2(last->warnings().isEmpty(), qPrintable(last->warnings()));
        // Only the first piece met the fault: the 500 is asked for again, the trickle is asked for again
        // elsewhere (whole: its MD5 is the range's), the open answer is done with its bytes and not asked
        // for again.
        QCOMPARE(m_proxy->requestsWith("bytes=0-"), row == Row::OpenAfterBody ? 1 : 2);
        break;
    }
    case Row::IgnoresIfMatch: {
        const QString link = viaProxy(upload("f.bin", v1));
        // The first piece comes back with success but under another ETag, as from a service that
        // does not honour If-Match. The downloader has to compare the tag itself.
        m_proxy->inject({Kind::OtherEtag, "GET", 0, "\"0x8D0000000000999\"", "bytes=0-", {}});
        const auto first = file(link, dest);
        QVERIFY2(first->warnings().contains("changed while it was being downloaded"), qPrintable(first->warnings()));
        QVERIFY(!first->log().contains(kComplete));
        QVERIFY(!QFile::exists(dest));
        // The bytes recorded as done must still be the blob's own, because the second run, which
        // meets no fault, continues from them.
        QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", v1));
        last = file(link, dest);
        break;
    }
    case Row::RangesRefused: {
        // Many requests in flight fail at once: each is given up once, whichever failure comes first.
        const QString link = viaProxy(upload("f.bin", v1));
        // Queues more refusals than one, so that requests running side by side fail together. How
        // many are used depends on the run, so the number left over is not checked.
        for (int i = 0; i < 64; ++i) {
            m_proxy->inject({Kind::Answer, "GET", 0,
                             "HTTP/1.1 403 Server failed to authenticate the request.\r\n"
                             "x-ms-error-code: AuthenticationFailed\r\nContent-Length: 0\r\n\r\n", {}, {}});
        }
        last = file(link, dest);
        QVERIFY(m_proxy->requests("GET") > 1);
        break;
    }
    case Row::HugeClaimedLength: {
        const QString link = viaProxy(upload("f.bin", v1));
        // The claimed length is 807 below the largest signed 64-bit value, 9223372036854775807.
        // Rounding it up to whole ranges by adding a range size would overflow, so it has to be
        // refused from the HEAD answer alone: no GET and no partial file.
        m_proxy->inject({Kind::Answer, "HEAD", 0,
                         "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775000\r\nETag: \"0x1\"\r\n\r\n", {}, {}});
        last = file(link, dest);
        QCOMPARE(m_proxy->requests("GET"), 0);
        QVERIFY(!QFile::exists(dest + ".tmp"));
        break;
    }
    case Row::VersionChangeBetweenRuns: {
        const QString link = upload("f.bin", v1);
        // Pausing at 0/2 stops the run inside the first range, which is why the recorded prefix
        // has to be below chunkSize.
        const auto first = file(link, dest, [](Run &r, const QString &count) {
            if (count == "0/2")
                download::onPauseButtonClick(*r.view, r.flags);
        });
        const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");
        QVERIFY(kept >= 0 && kept < chunkSize);
        // Same name, so the link from the first upload now leads to the new bytes. The next run
        // first finds the old partial file, then has to drop it and fetch both ranges again.
        upload("f.bin", v2);
        last = file(link, dest);
        QVERIFY2(last->log().contains(QStringLiteral("Resuming Download at %1 bytes").arg(kept)), qPrintable(last->log()));
        QVERIFY2(last->log().contains("Downloading 100 MB chunks: 2/2"), qPrintable(last->log()));
        break;
    }
    case Row::VersionChangeDuringRun: {
        const QString link = upload("f.bin", v1);
        // Replaced after the first properties were read, as the pieces are asked for.
        const auto first = file(link, dest, [this, &v2](Run &, const QString &count) {
            if (count == "0/2")
                upload("f.bin", v2);
        });
        QVERIFY2(first->warnings().contains("412"), qPrintable(first->warnings()));
        QVERIFY(!first->log().contains(kComplete));
        // Downloaded again to the same destination, as the failure's own message advises.
        last = file(link, dest);
        break;
    }
    case Row::PartialNameIsABlob: {
        upload("set/f.bin", v1);
        // This blob's final name is the usual name of the partial file of f.bin. If both used that
        // path, one download would overwrite or remove the other's file.
        upload("set/f.bin.tmp", testBytes(5000, 33));
        blobs = QStringList{"f.bin", "f.bin.tmp"};
        folderDest = m_dir->filePath("folder");
        const auto first = folder(folderDest);
        QVERIFY2(first->log().contains("2 files done, 0 failed"), qPrintable(first->log()));
        last = folder(folderDest);
        // The second run must recognise both files as finished. A leftover partial file taken for
        // f.bin.tmp, or the reverse, would break this count or the byte check below.
        QVERIFY2(last->log().count("Already complete") == 2, qPrintable(last->log()));
        break;
    }
    case Row::ChangedSameLengthBlob: {
        upload("set/f.bin", testBytes(5000, 34));
        folderDest = m_dir->filePath("folder");
        const auto first = folder(folderDest);
        QVERIFY2(first->log().contains("1 files done, 0 failed"), qPrintable(first->log()));
        QTest::qWait(1100);   // Last-Modified counts whole seconds
        // Again 5000 bytes, so a comparison by size alone would call the old file complete and
        // skip it.
        upload("set/f.bin", testBytes(5000, 35));
        last = folder(folderDest);
        QVERIFY2(!last->log().contains("Already complete"), qPrintable(last->log()));
        break;
    }
    case Row::TwoProcesses: {
        const QString link = upload("f.bin", v1);
        QProcess other;
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(CHUNKED_CLI, {link, dest, "20000"});   // holds after its first range
        QVERIFY(other.waitForStarted());
        // Waits until the other process has recorded its first range. From then on it is holding,
        // still alive, with the partial file in its hands.
        QTRY_VERIFY_WITH_TIMEOUT(chunkedtest::recordedPrefix(dest + ".tmp") >= chunkSize, 60000);
        const auto refused = file(link, dest);
        QVERIFY2(refused->warnings().contains("another transfer"), qPrintable(refused->warnings()));
        // The refused run must not have touched the partial file: the first range still has the
        // blob's bytes.
        QCOMPARE(fileBytes(dest + ".tmp").left(chunkSize), v1.left(chunkSize));
        QVERIFY(!QFile::exists(dest));
        // An abrupt end, with no chance to tidy up. The claim on the partial file has to vanish
        // with the process, or the last run would be refused as well.
        other.kill();
        QVERIFY(other.waitForFinished());
        // (The other process may have completed a little more before it was killed.)
        const qint64 kept = chunkedtest::recordedPrefix(dest + ".tmp");
        last = file(link, dest);
        QVERIFY2(last->log().contains(QStringLiteral("Resuming Download at %1 bytes").arg(kept)), qPrintable(last->log()));
        break;
    }
    case Row::DiskFull: {
        if (geteuid() != 0)
            QSKIP("needs root to mount a small file system");
        const QString small = m_dir->filePath("out");
        QVERIFY(QDir().mkpath(small));
        // A 4 MiB file system is far too small for the blob, so writing fails partway. A nonzero
        // result also covers a mount command that can't be started.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", small}) != 0)
            QSKIP("could not mount a small file system here (a container without that right?)");
        // Runs on each way out of this block, including a failed check, so the temporary folder
        // can be removed. The checks on the partial file have to stay inside the block, while the
        // file system is still mounted.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {small}); });
        last = file(upload("f.bin", v1), dest);
        QVERIFY2(last->warnings().startsWith("File Download Error|Unknown error downloading file could not write to"),
                 qPrintable(last->warnings()));
        QVERIFY(testsupport::recordedBytesMatch(dest + ".tmp", m_blobs.value("f.bin")));
        QVERIFY(!QFile::exists(dest));
        break;
    }
    }

    // A case that sets no last run fails here instead of dereferencing null below.
    QVERIFY(last);
    const QString everything = last->log() + QLatin1Char('\n') + last->warnings();
    QVERIFY2(everything.contains(shown), qPrintable(everything));
    for (const QString &blob : blobs) {
        const QString path = folderDest.isEmpty() ? dest : QDir(folderDest).filePath(blob);
        const QString key = folderDest.isEmpty() ? blob : "set/" + blob;
        // Folder rows upload as "set/f.bin", but the files are looked up as "f.bin". Copying the
        // entry to the short name lets the helper find it; in single-file rows both keys are equal
        // and nothing changes.
        m_blobs.insert(blob, m_blobs.value(key));
        verifyNothingWrongNamedComplete(*last, path, blob);
        if (completes)
            QVERIFY2(fileBytes(path) == m_blobs.value(key), qPrintable(path));
    }
    if (completes) {
        // Nothing is left beside the files: no partial file, no record.
        QStringList left;
        // Lists the folder that holds the files, without its subfolders. The "/x" is a dummy name:
        // absolutePath() cuts off the last part, which turns dest into its folder and folderDest +
        // "/x" into folderDest.
        for (QDirIterator it(QFileInfo(folderDest.isEmpty() ? dest : folderDest + "/x").absolutePath(), QDir::Files); it.hasNext();)
            left << QFileInfo(it.next()).fileName();
        // A directory iterator gives no fixed order.
        left.sort();
        QCOMPARE(left, blobs);
    }
    if (!completes) {
        QVERIFY(!QFile::exists(dest));
        QVERIFY2(!last->log().contains(kComplete), qPrintable(last->log()));
    }
    // Covers all runs of the row, not just the last, since nothing has emptied the list since
    // init().
    const QStringList warned = takeWarnings();
    QVERIFY2(warned.isEmpty(), qPrintable(warned.join(QLatin1Char('\n'))));
}

// Gives the test a QCoreApplication, whose event loop the network code needs, without requiring a
// display.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
