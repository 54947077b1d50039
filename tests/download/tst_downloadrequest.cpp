// The download request with a scripted environment (entry, mode, tree selection, dialogs) and a stand-in
// tool that records its command line. Links on 127.0.0.1:1 are refused, so their size test fails; the
// rows marked "azurite" use real blobs on the Blob emulator in product-style (host name) form.
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "common/fakeenvironment.h"
#include "common/recordingview.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/request.h"
#include "download/transfers.h"
#include "common/standintool.h"

using download::Button;

namespace {

const QString kNotABlob = "Not a blob? Invalid SAS URL";
// RecordingView notes a box as one event, with title and text split by "|". The rows compare whole
// events, so a change of wording in the request must be made here too.
const QString kBlobBox = "warning:Error|Could not find a valid Azure Blob file at this URL, wrong link or access expired";
const QString kContainerBox =
    "warning:Error|Could not find a valid Azure Container folder at this URL, wrong link or access expired";
const QString kContainer = "runner-request";

// Notes the resume flag as the worker starts (its first screen change comes before the tool starts).
class ProbeView : public RecordingView {
public:
    // Keeps a reference, so the flags must outlive the view; the tests declare them first.
    explicit ProbeView(download::DownloadFlags &f) : flags(f) {}
    download::DownloadFlags &flags;
    // Atomic because the worker may set it while the test's thread is still waiting. A value of -1
    // at the end means that no worker touched a button.
    std::atomic<int> resumeAtStart{-1};
    // The exchange succeeds only while the value is still -1, so the first call stores the flag
    // and later ones leave it alone. If the flag is 1 at the first button change and 0 at the
    // second, the result stays 1. The call is then recorded as usual.
    void setButtonEnabled(Button b, bool enabled) override
    {
        int unset = -1;
        resumeAtStart.compare_exchange_strong(unset, flags.resumeRequested.load());
        RecordingView::setButtonEnabled(b, enabled);
    }
};

} // namespace

class TestDownloadRequest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void request_data();
    void request();
    void buttonHandlers();
    void stopAroundResume_data();
    void stopAroundResume();
    void resumeAnnouncesTheNewTransfer();
    void fileTooLargeForItsDiskIsRefusedFirst();
    void pauseBeforeTheWorkerBeginsIsKept();

private:
    QString expand(QString text) const;
    // Stays empty when no emulator host is set, which is how request() knows to skip the azurite
    // rows.
    QMap<QString, QString> m_links;   // placeholders of the azurite rows
    std::unique_ptr<StandInTool> m_tool;
};

void TestDownloadRequest::initTestCase()
{
    testsupport::useQuickRetries();
    m_tool = std::make_unique<StandInTool>();
    QVERIFY(m_tool->isValid());
    // The tool ends at once with success, as the request rows look only at the arguments it was
    // started with.
    QVERIFY(m_tool->write("exit 0\n"));
    const QString host = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB_HOST");
    // Not a failure: the rows on refused links and the other tests still run without the emulator.
    if (host.isEmpty())
        return;
    // The blobs cover a name with a folder and a space, a file of zero bytes and a folder marker.
    // Their links are known only now, so the rows name them by placeholder and expand() fills them
    // in.
    VELLORA_NO_THROW({
        testsupport::SharedKeyClient azurite(host);
        azurite.createContainer(kContainer);
        azurite.uploadBlob(kContainer, "dir/a b.txt", "some bytes");
        azurite.uploadBlob(kContainer, "empty.txt", QByteArray());
        azurite.createFolderMarker(kContainer, "folder");
        m_links["{file}"] = azurite.blobLink(kContainer, "dir/a b.txt");
        m_links["{empty}"] = azurite.blobLink(kContainer, "empty.txt");
        m_links["{folder}"] = azurite.blobLink(kContainer, "folder");
    });
}

// Replaces every placeholder found and leaves other text as it is, so it can be run over all
// entries and arguments, including those of rows without the emulator.
QString TestDownloadRequest::expand(QString text) const
{
    for (auto it = m_links.begin(); it != m_links.end(); ++it)
        text.replace(it.key(), it.value());
    text.replace("{dest}", m_tool->path("dest"));
    text.replace("{resumed}", m_tool->path("resumed"));
    return text;
}

void TestDownloadRequest::request_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("selectionLink");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("notABlob");          // the size test's diagnostic line
    QTest::addColumn<QStringList>("screen");     // what the request itself did to the screen
    QTest::addColumn<QStringList>("calls");      // what it asked of the environment
    QTest::addColumn<QStringList>("tool");       // the tool's arguments 2-4, or none
    QTest::addColumn<int>("resumeAtStart");      // the resume flag as the worker starts, -1: no worker

    const QString container = "http://127.0.0.1:1/data?sv=1&sig=x";
    // The link keeps its %20 all the way to the tool, while the name offered in the save-as dialog
    // and the local path have a real space.
    const QString fileLink = "http://127.0.0.1:1/data/dir/a%20b.txt?sv=1&sig=x";
    // A started folder transfer and a started file transfer differ on the request's screen by one
    // event: only the file one disables Download Now.
    const QStringList folderStart{"clear", "append:Downloading...\n"};
    const QStringList fileStart{"clear", "disable:Download Now", "append:Downloading...\n"};
    const QStringList none;

    QTest::newRow("empty entry") << "code" << "" << "none" << "" << false << false << true
                                 << QStringList{"clear", kBlobBox} << none << none << -1;
    // The slash alone decides here: "/data/?" is turned down with the blob box, while "/data?" in
    // the container row below is accepted as a folder.
    QTest::newRow("container link with / before the query")
        << "code" << "http://127.0.0.1:1/data/?sv=1&sig=x" << "none" << "" << false << false << true
        << QStringList{"clear", kBlobBox} << none << none << -1;
    // No container is named in the path, so the box speaks of a container and not of a blob.
    QTest::newRow("account link") << "code" << "http://127.0.0.1:1/?sv=1&sig=x" << "none" << "" << false << false
                                  << true << QStringList{"clear", kContainerBox} << none << none << -1;
    // The failed size test is noted as a diagnostic but does not stop the request: a link to a
    // container goes on to the folder picker and a sync.
    QTest::newRow("container link") << "code" << container << "none" << "" << false << false << true << folderStart
                                    << QStringList{"pickFolder"} << QStringList{"sync", container, "{dest}"} << 0;
    // The size test fails here as well, yet the path names something inside the container, so it
    // is handled as a file: save-as dialog, then copy to a full file name and not to a folder.
    QTest::newRow("refused file link, encoded space")
        << "code" << fileLink << "none" << "" << false << false << true << fileStart << QStringList{"saveAs:a b.txt"}
        << QStringList{"copy", fileLink, "{dest}/a b.txt"} << 0;
    // A cancelled dialog leaves the cleared screen and nothing else: no "Downloading..." line, no
    // tool and no worker.
    QTest::newRow("folder picker cancelled") << "code" << container << "none" << "" << false << true << true
                                             << QStringList{"clear"} << QStringList{"pickFolder"} << none << -1;
    QTest::newRow("save-as cancelled") << "code" << fileLink << "none" << "" << false << true << true
                                       << QStringList{"clear"} << QStringList{"saveAs:a b.txt"} << none << -1;
    // Resuming asks nothing and uses the remembered destination. The flag is still 1 as a folder's
    // worker starts, but already 0 for a file in the next row.
    QTest::newRow("resume folder") << "code" << container << "none" << "" << true << false << true << folderStart
                                   << none << QStringList{"sync", container, "{resumed}"} << 1;
    QTest::newRow("resume file") << "code" << fileLink << "none" << "" << true << false << true << fileStart << none
                                 << QStringList{"copy", fileLink, "{resumed}"} << 0;
    // In sso mode the link of the selected row is used and the entry is not. A folder row gets a
    // slash before its query, "dir?sv=1" becoming "dir/?sv=1", and no size test is made, so there
    // is no diagnostic.
    QTest::newRow("sso folder row") << "sso" << "ignored" << "folder" << "http://127.0.0.1:1/data/dir?sv=1&sig=x"
                                    << false << false << false << folderStart
                                    << QStringList{"signedLinks", "pickFolder"}
                                    << QStringList{"sync", "http://127.0.0.1:1/data/dir/?sv=1&sig=x", "{dest}"} << 0;
    QTest::newRow("sso file row, refused") << "sso" << "ignored" << "file" << fileLink << false << false << true
                                           << fileStart << QStringList{"signedLinks", "saveAs:a b.txt"}
                                           << QStringList{"copy", fileLink, "{dest}/a b.txt"} << 0;
    // With nothing selected the request falls back to the entry and does not ask for signed links,
    // so the calls begin with the folder picker.
    QTest::newRow("sso without selection") << "sso" << container << "none" << "" << false << false << true
                                           << folderStart << QStringList{"pickFolder"}
                                           << QStringList{"sync", container, "{dest}"} << 0;
    // The entry holds a usable container link, but a failure to get signed links must end the
    // request and not fall back to it.
    QTest::newRow("sso signed links fail") << "sso" << container << "fails" << "" << false << false << false
                                           << QStringList{"clear"} << QStringList{"signedLinks"} << none << -1;

    QTest::newRow("azurite: file") << "code" << "{file}" << "none" << "" << false << false << false << fileStart
                                   << QStringList{"saveAs:a b.txt"} << QStringList{"copy", "{file}", "{dest}/a b.txt"}
                                   << 0;
    // The size test succeeds here, so no diagnostic is expected; it is the size of 0 that leads to
    // the folder picker and a sync. The zero-byte file in the next row takes the same route.
    QTest::newRow("azurite: folder of the namespace (size 0)")
        << "code" << "{folder}" << "none" << "" << false << false << false << folderStart
        << QStringList{"pickFolder"} << QStringList{"sync", "{folder}", "{dest}"} << 0;
    QTest::newRow("azurite: zero-byte file") << "code" << "{empty}" << "none" << "" << false << false << false
                                             << folderStart << QStringList{"pickFolder"}
                                             << QStringList{"sync", "{empty}", "{dest}"} << 0;
    QTest::newRow("azurite: sso file row") << "sso" << "ignored" << "file" << "{file}" << false << false << false
                                           << fileStart << QStringList{"signedLinks", "saveAs:a b.txt"}
                                           << QStringList{"copy", "{file}", "{dest}/a b.txt"} << 0;
}

void TestDownloadRequest::request()
{
    QFETCH(QString, mode);
    QFETCH(QString, entry);
    QFETCH(QString, selection);
    QFETCH(QString, selectionLink);
    QFETCH(bool, resume);
    QFETCH(bool, cancel);
    QFETCH(bool, notABlob);
    QFETCH(QStringList, screen);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, tool);
    QFETCH(int, resumeAtStart);
    if (QString(QTest::currentDataTag()).startsWith("azurite") && m_links.isEmpty())
        QSKIP("VELLORA_TEST_AZURITE_BLOB_HOST is not set: start the test services (tests/services/services.sh) "
              "or use ./test.sh");

    // The arguments file outlives a row. Without this, a row that starts no tool would find the
    // arguments of the row before.
    QFile::remove(m_tool->path("args.txt"));
    FakeEnvironment env;
    env.mode = mode;
    env.entry = expand(entry);
    env.selection = selection;
    env.selectionLink = expand(selectionLink);
    // An empty answer is how the environment reports a cancelled dialog. Both answers are set in
    // every row, and the calls column shows which one was asked for.
    env.folderAnswer = cancel ? QString() : m_tool->path("dest");
    env.fileAnswer = cancel ? QString() : m_tool->path("dest/a b.txt");
    download::DownloadFlags flags;
    // Set on purpose, to see the request clear an abort left from before. The check below runs for
    // each row, so this has to happen even when the request ends without a worker.
    flags.global_abort = 1;
    if (resume) {
        flags.resumeRequested = 1;
        flags.setSaveDirectoryResume(m_tool->path("resumed"));
    }
    RecordingView view;
    // The worker gets a view of its own, so its events cannot mix with the request's and the
    // screen column can be compared exactly.
    ProbeView workerView(flags);

    download::onDownloadButtonClick(env, view, workerView, flags, download::TransferOptions{});
    // The click returns while the worker may still be running. Waiting comes before all the
    // checks, because the tool's arguments are complete only then and the worker uses the flags
    // and the view, which are local here.
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);

    QCOMPARE(flags.global_abort.load(), 0);
    QCOMPARE(view.eventList(), screen);
    QCOMPARE(env.calls, calls);
    QCOMPARE(env.diagnostics, notABlob ? QStringList{kNotABlob} : QStringList{});
    QStringList expectedTool;
    for (const QString &arg : tool)
        expectedTool << expand(arg);
    // Only the first three arguments are compared: the command, the source and the destination.
    // The options that may follow are not this test's concern. An empty tool column demands that
    // no tool was started.
    QCOMPARE(m_tool->lastArguments().mid(0, 3), expectedTool);
    QCOMPARE(workerView.resumeAtStart.load(), resumeAtStart);
    if (resume && !tool.isEmpty())
        QCOMPARE(flags.saveDirectoryResume(), m_tool->path("resumed"));   // taken, then set again by the runner
}

void TestDownloadRequest::buttonHandlers()
{
    download::DownloadFlags flags;
    RecordingView view;
    view.showButton(Button::Pause, download::Placement::Row);
    view.showButton(Button::Abort, download::Placement::Row);
    download::onPauseButtonClick(view, flags);
    QCOMPARE(flags.global_pause.load(), 1);
    QCOMPARE(flags.global_abort.load(), 0);
    // The first two events come from the showButton calls above, so mid(2) starts at what the
    // handler did. After the abort mid(3) skips the pause's event too.
    QCOMPARE(view.eventList().mid(2), QStringList{"disable:Pause"});
    // Pausing only disables the button; it keeps its place in the row until the worker has
    // stopped.
    QCOMPARE(view.buttonRow(), (QStringList{"Pause", "Abort"}));

    download::onAbortButtonClick(view, flags);
    QCOMPARE(flags.global_abort.load(), 1);
    QCOMPARE(view.eventList().mid(3), (QStringList{"disable:Pause", "hide:Pause", "hide:Resume", "hide:Abort"}));
    QCOMPARE(view.buttonRow(), QStringList{});

    // Resume: Resume hidden, Pause shown, then the request with the remembered destination and no dialog.
    QFile::remove(m_tool->path("args.txt"));
    // The pause is reset by hand because no worker ran to take it. The abort flag may stay at 1,
    // since the request clears it.
    flags.global_pause = 0;
    flags.setSaveDirectoryResume(m_tool->path("resumed"));
    view.showButton(Button::Resume, download::Placement::Row);
    FakeEnvironment env;
    env.entry = "http://127.0.0.1:1/data?sv=1&sig=x";
    RecordingView workerView;
    // Marks where the resume's own events begin.
    const int before = view.eventList().size();
    download::onResumeButtonClick(env, view, workerView, flags, download::TransferOptions{});
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
    QCOMPARE(view.eventList().mid(before),
             (QStringList{"hide:Resume", "show:Pause", "clear", "append:Downloading...\n"}));
    QCOMPARE(env.calls, QStringList{});
    QCOMPARE(m_tool->lastArguments().mid(0, 3),
             (QStringList{"sync", "http://127.0.0.1:1/data?sv=1&sig=x", m_tool->path("resumed")}));
    // By the end of the transfer the resume request is used up; if it stayed at 1, the next plain
    // download would count as a resume.
    QCOMPARE(flags.resumeRequested.load(), 0);
}

// A Pause or an Abort pressed at any moment around Resume stops the resumed transfer, the Abort as an
// abort. The old worker (paused, maybe still reading its stopped tool's last output) and the new one are
// driven step by step.
void TestDownloadRequest::stopAroundResume_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addColumn<bool>("beforeNewWorkerBegins");
    QTest::newRow("Pause between Resume and the new worker's start") << false << true;
    QTest::newRow("Pause after the new worker's start") << false << false;
    QTest::newRow("Abort between Resume and the new worker's start") << true << true;
    QTest::newRow("Abort after the new worker's start") << true << false;
}

// One thread plays the button clicks, the request and both workers, so each row has one fixed
// order. The old worker is paused, a resume is announced, and the new worker begins either before
// or after the click. In both orders the click has to reach the new worker and not the old one.
void TestDownloadRequest::stopAroundResume()
{
    QFETCH(bool, abort);
    QFETCH(bool, beforeNewWorkerBegins);
    download::DownloadFlags flags;
    RecordingView view;
    download::ChunkedControls oldWorker(view, flags);
    oldWorker.begin();
    download::onPauseButtonClick(view, flags);
    QCOMPARE(oldWorker.poll(), download::ChunkedControls::Next::Pause);
    // Stores the path as the resume destination, which is taken back out a few lines below.
    oldWorker.stopForPause("/dest/file");

    // Resume: the request takes the destination, clears the abort flag and announces its worker.
    flags.resumeRequested = 1;
    flags.global_abort = 0;
    QCOMPARE(flags.takeSaveDirectoryResume(), QString("/dest/file"));
    // From here on the old worker counts as replaced, although the new one has not begun. This has
    // to come before the click, or the old worker could still take it.
    flags.announceTransfer();

    download::ChunkedControls newWorker(view, flags);
    if (!beforeNewWorkerBegins)
        newWorker.begin();
    if (abort)
        download::onAbortButtonClick(view, flags);
    else
        download::onPauseButtonClick(view, flags);
    // The old worker no longer takes the stop; the new one does.
    QCOMPARE(oldWorker.poll(), download::ChunkedControls::Next::Leave);
    if (beforeNewWorkerBegins)
        newWorker.begin();
    // An abort is reported as Pause as well; poll() says only that the transfer must stop. What
    // kind of stop it is shows in the steps that stopForPause() takes next.
    QCOMPARE(newWorker.poll(), download::ChunkedControls::Next::Pause);
    const int before = view.eventList().size();
    newWorker.stopForPause("/dest/file");
    const QStringList steps = view.eventList().mid(before);
    // After a pause the user is offered Resume. After an abort there is nothing to resume, so
    // Download Now is enabled again instead.
    QCOMPARE(steps.contains("show:Resume:default"), !abort);
    QCOMPARE(steps.contains("enable:Download Now"), abort);
    // Both flags must be back at 0, or the next transfer would stop as soon as it polled.
    QCOMPARE(flags.global_abort.load(), 0);
    QCOMPARE(flags.global_pause.load(), 0);

    // A Pause that reached no worker is not carried into the next transfer.
    download::onPauseButtonClick(view, flags);
    // The moment of the announcement decides: a Pause pressed before it is dropped, as here, while
    // one pressed after it is kept for the new worker, as in the rows above.
    flags.announceTransfer();
    download::ChunkedControls next(view, flags);
    next.begin();
    QCOMPARE(next.poll(), download::ChunkedControls::Next::Go);
}

// The request announces its worker before it returns, so a worker of an earlier transfer cannot take an
// Abort pressed right after Resume, whenever the new worker happens to begin.
void TestDownloadRequest::resumeAnnouncesTheNewTransfer()
{
    download::DownloadFlags flags;
    RecordingView view;
    RecordingView workerView;
    download::ChunkedControls oldWorker(view, flags);
    // Begun and not yet told to leave, so it would take the abort below if the request had not
    // announced its own worker.
    oldWorker.begin();
    flags.resumeRequested = 1;
    flags.setSaveDirectoryResume(m_tool->path("resumed"));
    FakeEnvironment env;
    env.entry = "http://127.0.0.1:1/data?sv=1&sig=x";
    download::onResumeButtonClick(env, view, workerView, flags, download::TransferOptions{});
    // Pressed with no wait, so the real worker may or may not have begun. The old one must be told
    // to leave in either case.
    download::onAbortButtonClick(view, flags);
    QCOMPARE(oldWorker.poll(), download::ChunkedControls::Next::Leave);
    // The worker uses the flags and workerView, so the test may not return before it has ended.
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
}

// A file larger than the free space of the disk it would go to gets the "Error" box before anything is
// written or started, and the request can be made again.
void TestDownloadRequest::fileTooLargeForItsDiskIsRefusedFirst()
{
#ifdef Q_OS_UNIX
    // Skips instead of failing where the account may not mount; the test then says nothing about
    // the check.
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    // A disk of 16 MiB cannot take the 64 MiB file below, however much room the machine has.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", disk}) != 0)
        QSKIP("could not mount a tmpfs here");
    // Declared after the temporary folder and so run before its removal, also when a check fails
    // and returns early. The folder could not be deleted with the disk still mounted in it.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
    struct SizedEnvironment : FakeEnvironment {
        // Answers the size test without a connection. 64 * 1024 * 1024 is 67108864 bytes, which
        // the box must show as 64.0 MiB.
        std::optional<storage::BlobProperties> checkedProperties(const QString &) override
        {
            storage::BlobProperties p;
            p.size = 64 * 1024 * 1024;
            return p;
        }
    } env;
    env.entry = "http://127.0.0.1:1/devstoreaccount1/data/big.bin?sv=2022-11-02&sig=x";
    env.fileAnswer = disk + "/big.bin";
    download::DownloadFlags flags;
    RecordingView view;
    RecordingView workerView;
    download::onDownloadButtonClick(env, view, workerView, flags, download::TransferOptions{});
    // Checked at once and without waiting: the refusal comes before any worker is started, so
    // there is nothing to wait for.
    QCOMPARE(download::runningTransfers(), 0);
    const QStringList events = view.eventList();
    // Compares the beginning only, as the free space named after it depends on what the file
    // system keeps for itself.
    QVERIFY2(events.size() == 2 && events.at(1).startsWith("warning:Error|The download needs 64.0 MiB, but only "),
             qPrintable(events.join('\n')));
    QVERIFY(workerView.eventList().isEmpty());
    // Not even an empty or partial file may be left on the disk that was too small.
    QCOMPARE(QDir(disk).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
#else
    QSKIP("a small file system is mounted on Unix only");
#endif
}

// Resume shows Pause before the request's blocking calls, and a click they held back arrives once the
// request has returned, possibly before the new worker has begun (held here by the controls' lock). The
// tool stops at its first line.
void TestDownloadRequest::pauseBeforeTheWorkerBeginsIsKept()
{
    // The tool has to print something for the worker to react to: the stop is noticed at the line
    // "one".
    QVERIFY(m_tool->write("echo one\necho two\n"));
    download::DownloadFlags flags;
    flags.resumeRequested = 1;
    flags.setSaveDirectoryResume(m_tool->path("dest"));
    RecordingView view;
    RecordingView workerView;
    FakeEnvironment env;
    env.entry = "http://127.0.0.1:1/data?sv=1&sig=x";
    {
        // Held through both clicks, so the pause is set while the worker still waits to begin. The
        // block must end before the wait below; with the lock still held the worker could not go
        // on and the wait would run out.
        auto workerNotBegun = flags.lockControls();
        download::onResumeButtonClick(env, view, workerView, flags, download::TransferOptions{});
        download::onPauseButtonClick(view, flags);
    }
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
    // Puts back the script of initTestCase(), as the tool is shared by all the tests of the class.
    QVERIFY(m_tool->write("exit 0\n"));
    // (The line the stopped tool had printed already may or may not follow.)
    QVERIFY2(workerView.logText().contains("one\nSaving paused job information at download_log.txt\n"),
             qPrintable(workerView.logText()));
    // Resume alone in the row shows that the transfer ended as paused, neither finished nor
    // aborted.
    QCOMPARE(workerView.buttonRow(), QStringList{"Resume"});
    QCOMPARE(flags.global_pause.load(), 0);
}

QTEST_GUILESS_MAIN(TestDownloadRequest)
#include "tst_downloadrequest.moc"
