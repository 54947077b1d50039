// The AzCopy child ends with the program: the program (a helper running one transfer on a download
// worker) is killed with SIGKILL, and its stand-in tool must be gone soon after. While the program ran,
// a transfer of this process into the same folder was refused; after the kill it is not.
#include <QProcess>
#include <QtTest>
#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

#include "common/recordingview.h"
#include "download/engines.h"
#include "common/standintool.h"

namespace {

// Ended, whether reaped yet or not (a zombie is no longer running).
bool processGone(qint64 pid)
{
#if defined(Q_OS_WIN)
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
#elif defined(Q_OS_LINUX)
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int afterName = text.lastIndexOf(')');
    const char state = afterName >= 0 && afterName + 2 < text.size() ? text.at(afterName + 2) : '?';
    return state == 'Z' || state == 'X';
#else
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
#endif
}

void killProcess(qint64 pid)
{
#if defined(Q_OS_WIN)
    if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

} // namespace

class TestChildGuard : public QObject {
    Q_OBJECT
private slots:
    void toolEndsWhenProgramIsKilled_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("the system's own way") << "system";
#if defined(Q_OS_UNIX)
        QTest::newRow("pipe watcher (macOS)") << "lifeline";
#endif
    }
    void toolEndsWhenProgramIsKilled()
    {
        QFETCH(QString, method);
        StandInTool tool;
        QVERIFY(tool.isValid());
        const QString toolPath = tool.path("data/" + StandInTool::toolName());
        QVERIFY(QFile::copy(QStringLiteral(CHILDGUARD_TOOL), toolPath));
        QVERIFY(QFile::setPermissions(toolPath, QFile::permissions(toolPath) | QFile::ExeOwner));

        QProcess program;
        program.setWorkingDirectory(tool.path(QString()));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(CHILDGUARD_HELPER), {method});
        QVERIFY(program.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(tool.read("pid").endsWith('\n'), 10000);
        const qint64 pid = tool.read("pid").trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(!processGone(pid));
        download::DownloadFlags flags;
        RecordingView meanwhile;
        download::azcopyDownload("link", tool.path("dest"), true, {}, meanwhile, flags);
        QCOMPARE(meanwhile.warnings().size(), 1);
        QVERIFY2(meanwhile.warnings().first().contains("is still running"), qPrintable(meanwhile.warnings().first()));

        program.kill();   // SIGKILL, or TerminateProcess as "End task" does: no handler of the program runs
        QVERIFY(program.waitForFinished(10000));
        const bool gone = QTest::qWaitFor([pid] { return processGone(pid); }, 5000);
        if (!gone)
            killProcess(pid);   // leave nothing running behind the test
        QVERIFY2(gone, "the tool outlived the program");

        QVERIFY(tool.touch("quick"));
        RecordingView afterwards;
        download::azcopyDownload("link", tool.path("dest"), true, {}, afterwards, flags);
        QCOMPARE(afterwards.warnings(), QStringList());
        QVERIFY(afterwards.logText().contains("started"));
    }
};

QTEST_GUILESS_MAIN(TestChildGuard)
#include "tst_childguard.moc"
