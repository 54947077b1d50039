// The AzCopy runner against a scripted stand-in for the tool, placed in the data folder of a temporary
// working directory: output handling, the failed-files warning, Pause, Abort, tools that cannot start,
// transfer generations and the program-wide stop.
#include <csignal>
#include <unistd.h>
#include <QtTest>

#include "common/recordingview.h"
#include "download/azcopy/azcopyrunner.h"
#include "download/azcopy/toolclaim.h"
#include "download/azcopy/tooloutput.h"
#include "download/azcopy/toolsync.h"
#include "download/diagnostics.h"
#include "download/engines.h"
#include "download/request.h"
#include "download/transfers.h"
#include "common/standintool.h"
#include "common/progresschecks.h"
#include "download/azcopy/azcopycommand.h"

using download::Button;

namespace {

const QString kHeader =
    "If download fails, resume by attempting the download again to the same location and filename\n";
const QString kSaving = "Saving paused job information at download_log.txt\n";

// Presses Abort the moment the worker shows Resume, i.e. after a pause was honoured and while the stopped
// tool's last output is still being read.
class AbortOnResumeView : public RecordingView {
public:
    download::DownloadFlags *flags = nullptr;
    bool pressed = false;
    void showButton(Button b, download::Placement p) override
    {
        RecordingView::showButton(b, p);
        if (b == Button::Resume && !pressed) {
            pressed = true;
            download::onAbortButtonClick(*this, *flags);
        }
    }
};

// Notes, at the moment Resume is shown, whether the stopped tool (its process id in pidFile) still
// exists: a Resume pressed then must not start a second tool beside it.
class ToolAtResumeView : public RecordingView {
public:
    QString pidFile;
    int toolExistedAtResume = -1;
    void showButton(Button b, download::Placement p) override
    {
        if (b == Button::Resume && toolExistedAtResume < 0) {
            QFile file(pidFile);
            const pid_t pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
            toolExistedAtResume = pid > 0 && ::kill(pid, 0) == 0 ? 1 : 0;
        }
        RecordingView::showButton(b, p);
    }
};

} // namespace

class TestAzcopyRunner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void outputLinesWarningAndControls();
    void pauseFolderTransferSavesLog();
    void pauseFileTransferCannotSaveLog();
    void abortStopsWithoutResume();
    void abortAfterPauseHonoursSecondLine();
    void toolCannotStart_data();
    void toolCannotStart();
    void unsupportedSystem();
    void olderWorkerLeavesNewerTransferAlone();
    void stopAllTransfersKillsTool();
    void oneToolPerDestination();
    void pausedToolLeavesNoPartialFiles_data();
    void pausedToolLeavesNoPartialFiles();
    void leftoversOfEarlierRunsAreRemoved_data();
    void leftoversOfEarlierRunsAreRemoved();
    void silentToolIsStoppedAfterAFewSeconds_data();
    void silentToolIsStoppedAfterAFewSeconds();
    void finishedToolOutputIsSyncedBeforeTheEnd();
    void progressFromToolOutput_data();
    void progressFromToolOutput();

private:
    void writeTool(const QByteArray &body, bool executable = true) { QVERIFY(m_tool->write(body, executable)); }
    QString path(const QString &name) const { return m_tool->path(name); }
    void touch(const QString &name) { QVERIFY(m_tool->touch(name)); }
    QString readFile(const QString &name) { return m_tool->read(name); }
    void startRun(const QString &link, const QString &dest, bool isDirectory, RecordingView &view);

    std::unique_ptr<StandInTool> m_tool;
    download::DownloadFlags m_flags;
    QStringList m_diagnostics;
};

void TestAzcopyRunner::init()
{
    m_tool = std::make_unique<StandInTool>();
    QVERIFY(m_tool->isValid());
    m_flags.global_pause = 0;
    m_flags.global_abort = 0;
    m_flags.resumeRequested = 0;
    m_diagnostics.clear();
    download::setDiagnosticHandler([this](const QString &line) { m_diagnostics << line; });
}

void TestAzcopyRunner::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
    download::setDiagnosticHandler({});
    m_tool.reset();
}

void TestAzcopyRunner::startRun(const QString &link, const QString &dest, bool isDirectory, RecordingView &view)
{
    download::startTransferWorker([this, link, dest, isDirectory, &view]() {
        download::azcopyDownload(link, dest, isDirectory, {}, view, m_flags);
    });
}

void TestAzcopyRunner::outputLinesWarningAndControls()
{
    writeTool("printf 'plain\\n'\n"
              "printf 'crlf\\r\\n'\n"
              "printf '10%%\\r20%%\\r'\n"
              "printf 'bad \\377 byte\\n'\n"
              "printf '3 Failed\\n'\n"
              "printf '13 Failed\\n'\n"
              "printf 'euro \\342\\202\\254\\n'\n"
              "printf 'no end'\n");
    // A Pause that reached no earlier worker must not stop this transfer (the request clears it).
    m_flags.global_pause = 1;
    m_flags.announceTransfer();
    m_flags.resumeRequested = 1;
    RecordingView view;
    const QString dest = path("dest");
    download::azcopyDownload("https://a.blob.core.windows.net/data/f?sig=x", dest, true, {}, view, m_flags);

    QCOMPARE(view.logText(), kHeader + "plain\ncrlf\n10%\n20%\nbad " + QChar(0xFFFD) + " byte\n3 Failed\n"
                                 "13 Failed\neuro " + QString::fromUtf8("€") + "\nno end");
    QCOMPARE(view.warnings(), QStringList{"Warning|Some files failed. Out of disk space? Download will continue "
                                          "with as many files as possible."});
    const QStringList events = view.eventList();
    QCOMPARE(events.mid(0, 5), (QStringList{"disable:Download Now", "hide:Resume", "enable:Pause", "show:Pause",
                                            "show:Abort"}));
    // The box comes right after its line, before the next one (lines that arrive together may be
    // appended together).
    const int box = events.indexOf(QRegularExpression("warning:.*"));
    QVERIFY2(box >= 2 && box + 1 < events.size(), qPrintable(events.join(" / ")));
    // The line may have arrived alone or after others in the same piece of output.
    const QString lineAppend = events.at(box - 2);
    QVERIFY2(lineAppend == "append:3 Failed\n" || lineAppend.endsWith("\n3 Failed\n"), qPrintable(lineAppend));
    QCOMPARE(events.at(box - 1), "scroll");
    QVERIFY(events.at(box + 1).startsWith("append:13 Failed\n"));
    // Every append of tool output is followed by a scroll to the end.
    for (int i = 6; i < events.size(); ++i) {
        if (events.at(i).startsWith("append:"))
            QCOMPARE(events.value(i + 1), "scroll");
    }
    QCOMPARE(events.mid(events.size() - 3), (QStringList{"enable:Download Now", "hide:Pause", "hide:Abort"}));
    QCOMPARE(m_flags.global_pause.load(), 0);
    QCOMPARE(m_flags.resumeRequested.load(), 0);
    QCOMPARE(m_flags.saveDirectoryResume(), dest);
    QCOMPARE(readFile("args.txt"),
             path("data/" + StandInTool::toolName()) + "\nsync\nhttps://a.blob.core.windows.net/data/f?sig=x\n" + dest +
                 "\n--check-md5\nFailIfDifferent\n--recursive\n--skip-version-check\n");
}

void TestAzcopyRunner::pauseFolderTransferSavesLog()
{
    writeTool("echo $$ > pid\necho one\nwhile [ ! -e go ]; do sleep 0.02; done\nprintf 'two\\nthree\\n'\n"
              "exec sleep 30\n");
    ToolAtResumeView view;
    view.pidFile = path("pid");
    startRun("link", path("dest"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("one\n"), 10000);

    const int before = view.eventList().size();
    download::onPauseButtonClick(view, m_flags);
    QTest::qWait(300);   // the tool prints nothing: only Pause is disabled
    QCOMPARE(view.eventList().mid(before), QStringList{"disable:Pause"});
    QCOMPARE(view.buttonRow(), (QStringList{"Pause", "Abort"}));

    QElapsedTimer timer;
    timer.start();
    touch("go");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 10000);
    QVERIFY2(timer.elapsed() < 10000, "the tool was not killed");
    const QString upToSaving = "Downloading...\n" + kHeader + "one\ntwo\n" + kSaving;
    QCOMPARE("Downloading...\n" + view.logText(), upToSaving + "three\n");
    QCOMPARE("Downloading...\n" + readFile("dest/download_log.txt"), upToSaving);
    QCOMPARE(view.buttonRow(), QStringList{"Resume"});
    QCOMPARE(view.toolExistedAtResume, 0);   // killed and gone before Resume could be pressed
    QVERIFY(view.isEnabled(Button::Pause));
    QVERIFY(view.isEnabled(Button::Download));
    QCOMPARE(m_flags.global_pause.load(), 0);
    QCOMPARE(m_flags.saveDirectoryResume(), path("dest"));
    QVERIFY(m_diagnostics.isEmpty());
}

void TestAzcopyRunner::pauseFileTransferCannotSaveLog()
{
    writeTool("echo one\nwhile [ ! -e go ]; do sleep 0.02; done\necho two\nexec sleep 30\n");
    RecordingView view;
    startRun("link", path("dest/file.bin"), false, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("one\n"), 10000);
    download::onPauseButtonClick(view, m_flags);
    touch("go");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 10000);
    QCOMPARE(m_diagnostics, QStringList{"Could not save log. Single file?"});
    QVERIFY(view.logText().endsWith("two\n" + kSaving));
    QVERIFY(!QFileInfo::exists(path("dest/file.bin")));
    QCOMPARE(view.buttonRow(), QStringList{"Resume"});
}

void TestAzcopyRunner::abortStopsWithoutResume()
{
    writeTool("echo one\nwhile [ ! -e go ]; do sleep 0.02; done\necho two\nexec sleep 30\n");
    RecordingView view;
    startRun("link", path("dest"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("one\n"), 10000);
    download::onAbortButtonClick(view, m_flags);
    QCOMPARE(view.buttonRow(), QStringList{});
    touch("go");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 10000);
    QVERIFY(view.logText().endsWith("two\n" + kSaving));
    QCOMPARE(readFile("dest/download_log.txt"), view.logText());
    QCOMPARE(view.buttonRow(), QStringList{});
    QVERIFY(!view.eventList().contains("show:Resume"));
    QVERIFY(view.isEnabled(Button::Download));
    QVERIFY(view.isEnabled(Button::Pause));
    QCOMPARE(m_flags.global_abort.load(), 0);
    QCOMPARE(m_flags.global_pause.load(), 0);
}

void TestAzcopyRunner::abortAfterPauseHonoursSecondLine()
{
    writeTool("echo one\nwhile [ ! -e go ]; do sleep 0.02; done\nprintf 'two\\nthree\\n'\nexec sleep 30\n");
    AbortOnResumeView view;
    view.flags = &m_flags;
    startRun("link", path("dest"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("one\n"), 10000);
    download::onPauseButtonClick(view, m_flags);
    touch("go");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 10000);
    QVERIFY(view.pressed);
    QVERIFY(view.logText().endsWith("one\ntwo\n" + kSaving + "three\n" + kSaving));
    QCOMPARE(readFile("dest/download_log.txt"), view.logText());
    QCOMPARE(view.eventList().count("show:Resume"), 1);
    QCOMPARE(view.buttonRow(), QStringList{});
    QCOMPARE(m_flags.global_abort.load(), 0);
    QVERIFY(view.isEnabled(Button::Download));
}

void TestAzcopyRunner::toolCannotStart_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("missing") << false;
    QTest::newRow("not executable") << true;
}

void TestAzcopyRunner::toolCannotStart()
{
    QFETCH(bool, present);
    if (present)
        writeTool("echo never\n", false);
    m_flags.resumeRequested = 1;
    RecordingView view;
    download::azcopyDownload("link", path("dest"), true, {}, view, m_flags);
    const QStringList warnings = view.warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("Error|") && warnings.first().contains(path("data/" + StandInTool::toolName())),
             qPrintable(warnings.first()));
    QCOMPARE(view.logText(), QString());
    QCOMPARE(view.buttonRow(), QStringList{});
    QVERIFY(view.isEnabled(Button::Download));
    QCOMPARE(m_flags.resumeRequested.load(), 0);
    QVERIFY(!QFileInfo::exists(path("args.txt")));
}

void TestAzcopyRunner::unsupportedSystem()
{
    writeTool("echo never\n");
    RecordingView view;
    download::runAzcopy("Plan9", "link", path("dest"), true, {}, view, m_flags);
    QCOMPARE(view.warnings(), QStringList{"Error|System 'Plan9' not recognized as a valid OS"});
    QVERIFY(!QFileInfo::exists(path("args.txt")));
    QCOMPARE(view.buttonRow(), QStringList{});
    QVERIFY(view.isEnabled(Button::Download));
}

// Resume pressed while the paused worker still reads its tool's last output: the older worker's end
// step and its last lines must neither restore the buttons under the newer transfer nor take its Pause.
void TestAzcopyRunner::olderWorkerLeavesNewerTransferAlone()
{
    writeTool("name=$2\necho start-$name\nwhile [ ! -e go-$name ]; do sleep 0.02; done\necho end-$name\n"
              "[ $name = B ] && exec sleep 30\nexit 0\n");
    RecordingView view;
    startRun("A", path("dest"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("start-A"), 10000);
    QVERIFY(QDir(path("")).mkpath("destB"));
    startRun("B", path("destB"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("start-B"), 10000);

    download::onPauseButtonClick(view, m_flags);
    touch("go-A");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 1, 10000);
    QVERIFY(view.logText().contains("end-A\n"));
    QVERIFY(!view.logText().contains(kSaving));
    QCOMPARE(m_flags.global_pause.load(), 1);
    QCOMPARE(view.buttonRow(), (QStringList{"Pause", "Abort"}));
    QVERIFY(!view.isEnabled(Button::Download));

    touch("go-B");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 10000);
    QVERIFY(view.logText().endsWith("end-B\n" + kSaving));
    QVERIFY(QFileInfo::exists(path("destB/download_log.txt")));
    QVERIFY(!QFileInfo::exists(path("dest/download_log.txt")));
    QCOMPARE(view.buttonRow(), QStringList{"Resume"});
    QCOMPARE(m_flags.saveDirectoryResume(), path("destB"));
}

void TestAzcopyRunner::stopAllTransfersKillsTool()
{
    writeTool("echo $$ > pid\necho started\nexec sleep 30\n");
    RecordingView view;
    startRun("link", path("dest"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("started"), 10000);
    const int before = view.eventList().size();
    download::stopAllTransfers();
    QVERIFY(download::stopRequested());
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 5000);
    QVERIFY(!download::stopRequested());
    const pid_t pid = readFile("pid").trimmed().toInt();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), -1);   // killed and reaped
    QCOMPARE(view.eventList().size(), before);
    // Nothing running: a stop request has nothing to wait for and is not left pending.
    download::stopAllTransfers();
    QVERIFY(!download::stopRequested());
}

// A second tool into a destination that a running tool writes to is refused; once that one has ended, the
// destination is free again.
void TestAzcopyRunner::oneToolPerDestination()
{
    writeTool("echo x >> starts\necho started\n[ -e quick ] || exec sleep 30\n");
    RecordingView first;
    startRun("link", path("dest"), true, first);
    QTRY_VERIFY_WITH_TIMEOUT(first.logText().contains("started"), 10000);

    RecordingView second;
    m_flags.resumeRequested = 1;
    download::azcopyDownload("link", path("dest"), true, {}, second, m_flags);
    QCOMPARE(second.warnings(), QStringList("Error|Another download into " + QDir::toNativeSeparators(path("dest"))
                                            + " is still running, in this window or in another one of this program. "
                                              "Let it finish, or stop it, then download again."));
    QCOMPARE(second.logText(), QString());
    QVERIFY(second.isEnabled(Button::Download));
    QCOMPARE(m_flags.resumeRequested.load(), 0);
    // Another destination is not held up.
    touch("quick");
    RecordingView elsewhere;
    download::azcopyDownload("link", path("dest/sub"), true, {}, elsewhere, m_flags);
    QCOMPARE(elsewhere.warnings(), QStringList());
    QCOMPARE(readFile("starts"), "x\nx\n");

    download::stopAllTransfers();
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 10000);
    RecordingView later;
    download::azcopyDownload("link", path("dest"), true, {}, later, m_flags);
    QCOMPARE(later.warnings(), QStringList());
    QCOMPARE(readFile("starts"), "x\nx\nx\n");
}

void TestAzcopyRunner::pausedToolLeavesNoPartialFiles_data()
{
    QTest::addColumn<bool>("isDirectory");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

// The tool runs in a process group of its own with its logs and plan outside the home folder; a Pause
// kills it, and the partial files of its job go with it, while another job's stay.
void TestAzcopyRunner::pausedToolLeavesNoPartialFiles()
{
    QFETCH(bool, isDirectory);
    const QString job = "0f8e5a52-1c2d-4e3f-9a8b-7c6d5e4f3a2b";
    const QString other = "11111111-2222-3333-4444-555555555555";
    // Where the partials go: beside the file, or anywhere under the folder.
    const QString where = isDirectory ? "dest/sub" : "dest";
    QVERIFY(QDir().mkpath(path(where)));
    writeTool(QString("echo $$ > pid\n"
                      "cut -d' ' -f5 /proc/$$/stat > pgid 2>/dev/null\n"
                      "printf '%s\\n%s\\n' \"$AZCOPY_LOG_LOCATION\" \"$AZCOPY_JOB_PLAN_LOCATION\" > locations\n"
                      "touch \"$AZCOPY_JOB_PLAN_LOCATION/%1--00000.steV20\"\n"
                      "touch %2/.azDownload-%1-set.bin %2/.azDownload-%3-set.bin\n"
                      "printf 'Job %1 has started\\n'\n"
                      "sleep 1; echo status; exec sleep 30\n").arg(job, where, other).toUtf8());
    RecordingView view;
    startRun("link", path(isDirectory ? "dest" : "dest/set.bin"), isDirectory, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("has started"), 10000);
    download::onPauseButtonClick(view, m_flags);
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);

    QVERIFY(!QFile::exists(path(where + "/.azDownload-" + job + "-set.bin")));
    QVERIFY(QFile::exists(path(where + "/.azDownload-" + other + "-set.bin")));
    const QStringList locations = readFile("locations").split('\n');
    QCOMPARE(locations.size(), 3);
    QVERIFY2(!locations[0].isEmpty() && QFileInfo(locations[0]).isDir(), qPrintable(locations[0]));
    QVERIFY2(!locations[1].isEmpty() && !QFileInfo::exists(locations[1]), "the job's plan was not removed");
    QVERIFY(!locations[0].startsWith(QDir::homePath() + "/.azcopy"));
#ifdef Q_OS_LINUX
    const QString pid = readFile("pid").trimmed();
    QCOMPARE(readFile("pgid").trimmed(), pid);   // the leader of a group of its own
    QVERIFY(pid.toInt() != int(::getpgrp()));
#endif
}

void TestAzcopyRunner::leftoversOfEarlierRunsAreRemoved_data()
{
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("kept");
    const QString a = ".azDownload-0f8e5a52-1c2d-4e3f-9a8b-7c6d5e4f3a2b-";
    const QString b = ".azDownload-11111111-2222-3333-4444-555555555555-";
    // Kept in both: not a job's partial file, and one in the folder of another running transfer.
    const QStringList neverTheirs{"dest/.azDownload-notajob-set.bin", "dest/busy/" + a + "x.bin"};
    QTest::newRow("file") << false << QStringList{"dest/" + a + "set.bin", "dest/" + b + "set.bin"}
                          << neverTheirs + QStringList{"dest/" + a + "other.bin", "dest/sub/" + a + "set.bin"};
    QTest::newRow("folder") << true << QStringList{"dest/" + a + "set.bin", "dest/sub/deeper/" + b + "y.bin"}
                            << neverTheirs;
}

// A run killed or crashed before it could remove its partial files leaves them; the next run into the
// same destination removes them before the tool starts, except where another running transfer writes.
void TestAzcopyRunner::leftoversOfEarlierRunsAreRemoved()
{
    QFETCH(bool, isDirectory);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, kept);
    for (const QString &name : removed + kept) {
        QVERIFY(QDir().mkpath(QFileInfo(path(name)).absolutePath()));
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1024 * 1024, 'x'));
    }
    const download::ToolClaim busy(path("dest/busy"));
    QVERIFY(!busy.taken());
    writeTool("find dest -name '.azDownload-*' | sort > seen\necho done\n");
    RecordingView view;
    download::azcopyDownload("link", path(isDirectory ? "dest" : "dest/set.bin"), isDirectory, {}, view, m_flags);

    QStringList expected = kept;
    expected.sort();
    QCOMPARE(readFile("seen").split('\n', Qt::SkipEmptyParts), expected);
    QVERIFY2(view.logText().contains(QString("Removed %1 partial file(s) of %1.0 MiB that an interrupted earlier run "
                                             "of AzCopy left behind").arg(removed.size())),
             qPrintable(view.logText()));
    // Nothing left: nothing is said.
    RecordingView again;
    download::azcopyDownload("link", path(isDirectory ? "dest" : "dest/set.bin"), isDirectory, {}, again, m_flags);
    QCOMPARE(again.logText(), kHeader + "done\n");
}

void TestAzcopyRunner::silentToolIsStoppedAfterAFewSeconds_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addColumn<QByteArray>("silence");   // what the tool does once it has started
    QTest::newRow("pause, no output") << false << QByteArray("exec sleep 60\n");
    QTest::newRow("abort, no output") << true << QByteArray("exec sleep 60\n");
    QTest::newRow("pause, a line that never ends") << false << QByteArray("printf 'retrying'; exec sleep 60\n");
}

// A Pause or Abort waits for the tool's next line only for a few seconds: a tool that prints nothing
// (retrying a name it cannot resolve) is ended all the same, and the stop goes on as usual.
void TestAzcopyRunner::silentToolIsStoppedAfterAFewSeconds()
{
    QFETCH(bool, abort);
    QFETCH(QByteArray, silence);
    writeTool("echo $$ > pid\necho started\n" + silence);
    RecordingView view;
    startRun("link", path("dest"), true, view);
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("started"), 10000);
    QElapsedTimer stopping;
    stopping.start();
    if (abort)
        download::onAbortButtonClick(view, m_flags);
    else
        download::onPauseButtonClick(view, m_flags);
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 60000);
    QVERIFY2(stopping.elapsed() >= download::ToolOutput::kStopGraceMs - 100, qPrintable(QString::number(stopping.elapsed())));

    // What the tool had printed goes first, the line that never ended included.
    const QString expected = kHeader + "started\n" + kSaving + (silence.startsWith("printf") ? "retrying" : "");
    QCOMPARE(view.logText(), expected);
    QCOMPARE(readFile("dest/download_log.txt"), kHeader + "started\n" + kSaving);
    const pid_t pid = readFile("pid").trimmed().toInt();
    QVERIFY(pid > 0 && ::kill(pid, 0) != 0);
    QCOMPARE(view.buttonRow(), abort ? QStringList() : QStringList{"Resume"});
    QVERIFY(view.isEnabled(Button::Download));
    QCOMPARE(m_flags.global_pause.load(), 0);
    QCOMPARE(m_flags.global_abort.load(), 0);
}

// What the tool wrote is synced once it has ended on its own, before the controls say the run is over;
// a stopped tool's output is not (its partial files go).
void TestAzcopyRunner::finishedToolOutputIsSyncedBeforeTheEnd()
{
    RecordingView view;
    QStringList syncs;
    download::setToolSyncWatcher([&](const QString &destination) {
        syncs << destination + (view.isEnabled(Button::Download) ? " after the end" : " before the end");
    });
    writeTool("echo data > dest/set.bin\necho done\n");
    download::azcopyDownload("link", path("dest/set.bin"), false, {}, view, m_flags);
    QCOMPARE(syncs, QStringList(path("dest/set.bin") + " before the end"));

    syncs.clear();
    writeTool("echo started\nexec sleep 30\n");
    RecordingView paused;
    startRun("link", path("dest"), true, paused);
    QTRY_VERIFY_WITH_TIMEOUT(paused.logText().contains("started"), 10000);
    download::onPauseButtonClick(paused, m_flags);
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
    download::setToolSyncWatcher({});
    QCOMPARE(syncs, QStringList());
}

QTEST_GUILESS_MAIN(TestAzcopyRunner)
namespace {

QByteArray statusLine(int done, int total)
{
    return QStringLiteral("printf '%1.0 %%, %2 Done, 0 Failed, %3 Pending, 0 Skipped, %4 Total, 2-sec Throughput (Mb/s): 8\\n'\n")
        .arg(100 * done / total).arg(done).arg(total - done).arg(total).toUtf8();
}

// One of the tool's JSON progress messages, as its --output-type json writes them.
QByteArray jsonLine(const char *type, qint64 written, qint64 total, int done, const char *status)
{
    return QStringLiteral("printf '%s\\n' '{\"TimeStamp\":\"2026-12-18T08:00:00Z\",\"MessageType\":\"%1\",\"MessageContent\":"
                          "\"{\\\"JobStatus\\\":\\\"%2\\\",\\\"TotalBytesTransferred\\\":\\\"%3\\\",\\\"TotalBytesExpected\\\":"
                          "\\\"%4\\\",\\\"TransfersCompleted\\\":\\\"%5\\\",\\\"FileTransfers\\\":\\\"1\\\"}\"}'\n")
        .arg(QLatin1String(type), QLatin1String(status)).arg(written).arg(total).arg(done).toUtf8();
}

} // namespace

// The runner publishes whole progress values from the tool's status lines (the window's output) or its
// JSON messages (the command line's), rising while it runs and saying at the end how it ended. A tool
// that exits 0 is not taken as proof that an MD5 was compared.
void TestAzcopyRunner::progressFromToolOutput_data()
{
    using V = download::TransferProgress::Verification;
    const qint64 total = qint64(100) << 20;
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("bytesTotal");   // -1: the output tells no bytes
    QTest::addColumn<qint64>("filesTotal");
    QTest::addColumn<int>("last");
    const QByteArray pause = "sleep 0.4\n";
    QTest::newRow("status lines, folder") << false << true
                                          << statusLine(0, 2) + pause + statusLine(1, 2) + pause + statusLine(2, 2)
                                          << qint64(-1) << qint64(2) << int(V::Unverified);
    QTest::newRow("status lines, tool fails") << false << true << statusLine(0, 2) + pause + statusLine(1, 2) + "exit 1\n"
                                              << qint64(-1) << qint64(-1) << int(V::Pending);
    QTest::newRow("json, file") << true << false
                                << jsonLine("Progress", 0, total, 0, "InProgress") + pause
                                       + jsonLine("Progress", total / 2, total, 0, "InProgress") + pause
                                       + jsonLine("EndOfJob", total, total, 1, "Completed")
                                << total << qint64(1) << int(V::Unverified);
}

void TestAzcopyRunner::progressFromToolOutput()
{
    QFETCH(bool, json);
    QFETCH(bool, folder);
    QFETCH(QByteArray, body);
    QFETCH(qint64, bytesTotal);
    QFETCH(qint64, filesTotal);
    QFETCH(int, last);
    writeTool(body);
    download::setAzcopyJsonOutput(json);
    RecordingView view;
    download::azcopyDownload("https://a.blob.core.windows.net/data/f?sig=x", path("dest"), folder, {}, view, m_flags);
    download::setAzcopyJsonOutput(false);

    const QList<download::TransferProgress> reports = view.progressReports();
    QVERIFY(!reports.isEmpty());
    const download::TransferProgress end = reports.last();
    QCOMPARE(int(end.verification), last);
    QCOMPARE(end.folder, folder);
    QVERIFY(end.listingDone);
    // Every value before the last one is still coming in, and nothing falls back.
    for (int i = 0; i + 1 < reports.size(); ++i) {
        QCOMPARE(int(reports.at(i).verification), int(download::TransferProgress::Verification::Pending));
        QVERIFY(reports.at(i + 1).bytesDone >= reports.at(i).bytesDone);
        QVERIFY(reports.at(i + 1).filesDone >= reports.at(i).filesDone);
    }
    if (filesTotal < 0) {
        QCOMPARE(end.filesDone, 1);   // as far as the tool said before it failed
        return;
    }
    const QString fault = progressFault(reports, bytesTotal, download::TransferProgress::Verification(last));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(end.filesTotal, filesTotal);
    // A value from the middle of the run was published on its own.
    const bool middle = std::any_of(reports.cbegin(), reports.cend(), [&](const download::TransferProgress &p) {
        return bytesTotal > 0 ? p.bytesDone >= bytesTotal / 2 && p.bytesDone < bytesTotal : p.filesDone == 1;
    });
    QVERIFY(middle);
}

#include "tst_azcopyrunner.moc"
