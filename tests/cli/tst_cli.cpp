// `vellora-downloader download CODE DESTINATION` run as a process without any display, against the
// Blob emulator: files and folders, the code from standard input, every exit status, Ctrl-C and the
// run that continues afterwards, and no signature in any output.
#include <csignal>
#include <unistd.h>
#include <memory>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "common/throttledrelay.h"

using testsupport::fileBytes;
using testsupport::Md5;
using testsupport::testBytes;

namespace {

constexpr qint64 kRange = 20 * 1024 * 1024;   // the built-in engine's piece
constexpr int kRunTimeoutMs = 120000;

// Ctrl-C, as a terminal sends it; never to a process that has ended (pid 0 would mean our own group).
bool interrupt(QProcess *process)
{
    const qint64 pid = process->processId();
    return pid > 0 && ::kill(pid_t(pid), SIGINT) == 0;
}

struct Result {
    int status = -1;
    QString out;
    QString err;
};

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).isFile() ? QFileInfo(path).size() : -1;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void helpVersionAndUsage();
    void fileCode_data();
    void fileCode();
    void folderCode();
    void exitStatus_data();
    void exitStatus();
    void interruptedRunContinues();
    void fullDiskIsLocalWriteFailure();
    void azcopyEngine();

private:
    QProcess *start(const QStringList &args, const QString &workDir = {});
    Result finish(QProcess *process, const QByteArray &input = {});
    Result run(const QStringList &args, const QByteArray &input = {}, const QString &workDir = {})
    {
        return finish(start(args, workDir), input);
    }
    void verifyNoSignature(const Result &r, const QString &link);
    QString path(const QString &name) const { return m_work.filePath(name); }

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    QString m_endpoint;
    QTemporaryDir m_work;
    const QString m_container = QStringLiteral("cli");
    QByteArray m_file = testBytes(3 * 1024 * 1024 + 5, 31);
};

void TestCommandLine::initTestCase()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    m_endpoint = endpoint;
    QVERIFY(m_work.isValid());
    VELLORA_NO_THROW({
        m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
        m_store->deleteContainer(m_container);
        m_store->createContainer(m_container);
        m_store->uploadBlob(m_container, "sets/report final.csv", m_file);
        m_store->uploadBlob(m_container, "sets/no digest.bin", testBytes(1000, 32), Md5::None);
        m_store->uploadBlob(m_container, "sets/wrong digest.bin", testBytes(1000, 33), Md5::Wrong);
        m_store->createFolderMarker(m_container, "tree");
        m_store->createFolderMarker(m_container, "tree/inner");
        m_store->uploadBlob(m_container, "tree/top.txt", "top\n");
        m_store->uploadBlob(m_container, "tree/inner/data.bin", testBytes(70000, 34));
    });
}

void TestCommandLine::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

QProcess *TestCommandLine::start(const QStringList &args, const QString &workDir)
{
    auto *process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display of any kind: the command line must not need one.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(workDir.isEmpty() ? m_work.path() : workDir);
    process->start(VELLORA_EXECUTABLE, args);
    return process;
}

Result TestCommandLine::finish(QProcess *process, const QByteArray &input)
{
    Result r;
    if (process->state() == QProcess::Starting)
        process->waitForStarted();
    if (process->state() == QProcess::Running) {
        process->write(input);
        process->closeWriteChannel();
    }
    if (!process->waitForFinished(kRunTimeoutMs))
        process->kill();
    process->waitForFinished();
    r.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    r.out = QString::fromLocal8Bit(process->readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process->readAllStandardError());
    process->deleteLater();
    return r;
}

void TestCommandLine::verifyNoSignature(const Result &r, const QString &link)
{
    const QUrlQuery query{QUrl(link)};
    for (const QString &sig : {query.queryItemValue("sig", QUrl::FullyEncoded), query.queryItemValue("sig", QUrl::FullyDecoded)}) {
        QVERIFY(!sig.isEmpty());
        QVERIFY2(!r.out.contains(sig) && !r.err.contains(sig), "the signature was written out");
    }
}

void TestCommandLine::helpVersionAndUsage()
{
    const Result help = run({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.contains("download [--engine=azcopy|builtin] CODE DESTINATION"));
    for (const char *status : {"  0 ", "  3 ", "  4 ", "  5 ", "  6 ", "  130 "})
        QVERIFY2(help.out.contains(status), status);
    QCOMPARE(run({"download", "--help"}).out, help.out);

    const Result version = run({"--version"});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith("Vellora Downloader v"));

    const QList<QStringList> wrong = {{"download"}, {"download", "only-code"}, {"download", "a", "b", "c"},
                                      {"fetch", "a", "b"}, {"download", "--engine=fast", "a", "b"},
                                      {"download", "--colour", "a", "b"}};
    for (const QStringList &args : wrong) {
        const Result r = run(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("--help"), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }
}

void TestCommandLine::fileCode_data()
{
    QTest::addColumn<bool>("fromInput");
    QTest::addColumn<QString>("destination");   // as given
    QTest::addColumn<QString>("expected");      // where the file lands
    QTest::newRow("code argument, existing folder") << false << "." << "report final.csv";
    QTest::newRow("code argument, new folder ending in /") << false << "new/deeper/" << "new/deeper/report final.csv";
    QTest::newRow("code from standard input, file path") << true << "named.csv" << "named.csv";
}

void TestCommandLine::fileCode()
{
    QFETCH(bool, fromInput);
    QFETCH(QString, destination);
    QFETCH(QString, expected);
    QTemporaryDir dir(path("file-XXXXXX"));
    const QString link = m_store->blobLink(m_container, "sets/report final.csv");

    const Result r = fromInput ? run({"download", "--engine=builtin", "-", destination}, link.toUtf8() + "\n", dir.path())
                               : run({"download", "--engine", "builtin", link, destination}, {}, dir.path());

    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(fileBytes(QDir(dir.path()).filePath(expected)), m_file);
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(expected) + ".tmp"));
    // Not a terminal: plain lines, the verification included, and the byte progress at its end.
    QVERIFY2(r.out.contains("\nFile integrity verified!\n"), qPrintable(r.out));
    QVERIFY(r.out.contains("Download Complete!\n"));
    QVERIFY(r.out.contains("3.0 MiB of 3.0 MiB  100%"));
    QVERIFY(!r.out.contains('\r'));
    QVERIFY2(r.err.isEmpty() || fromInput == false, qPrintable(r.err));
    verifyNoSignature(r, link);
}

void TestCommandLine::folderCode()
{
    const QString link = m_store->blobUrl(m_container, "tree") + "?"
        + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    const QString dest = path("folder dest");

    const Result r = run({"download", "--engine=builtin", link, dest});

    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(fileBytes(dest + "/top.txt"), QByteArray("top\n"));
    QCOMPARE(fileBytes(dest + "/inner/data.bin"), testBytes(70000, 34));
    QVERIFY(r.out.contains("Folder download finished: 2 files done, 0 failed"));
    verifyNoSignature(r, link);
}

void TestCommandLine::exitStatus_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrSays");

    const QDateTime hour = QDateTime::currentDateTimeUtc().addSecs(3600);
    const QString blobUrl = m_store->blobUrl(m_container, "sets/report final.csv");
    QTest::newRow("not a link") << "report final.csv" << "out.csv" << 3 << "not a download code";
    QTest::newRow("no such blob") << m_store->blobLink(m_container, "sets/missing.csv") << "out.csv" << 3 << "Nothing is stored";
    QTest::newRow("no such container") << m_store->containerLink("cli-missing") << "folder" << 3 << "Nothing is stored";
    QTest::newRow("expired") << m_store->blobLink(m_container, "sets/report final.csv", "r", QDateTime::currentDateTimeUtc().addSecs(-60))
                             << "out.csv" << 4 << "refused";
    QTest::newRow("forged signature") << blobUrl + "?" + m_store->blobSas(m_container, "sets/other.csv", "r", hour)
                                      << "out.csv" << 4 << "refused";
    QTest::newRow("expired container") << m_store->containerLink(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(-60))
                                       << "folder" << 4 << "refused";
    QTest::newRow("digest differs") << m_store->blobLink(m_container, "sets/wrong digest.bin") << "wrong.bin" << 5
                                    << "md5 hash did not match";
    QTest::newRow("destination under a file") << m_store->blobLink(m_container, "sets/report final.csv")
                                              << "a-file/out.csv" << 6 << "is a file, not a folder";
    QTest::newRow("no digest on the server") << m_store->blobLink(m_container, "sets/no digest.bin") << "nodigest.bin" << 0
                                             << "WARNING: md5 hash not present on server side";
}

void TestCommandLine::exitStatus()
{
    QFETCH(QString, code);
    QFETCH(QString, destination);
    QFETCH(int, status);
    QFETCH(QString, stderrSays);
    QTemporaryDir dir(path("status-XXXXXX"));
    QFile blocker(QDir(dir.path()).filePath("a-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const Result r = run({"download", "--engine=builtin", code, destination}, {}, dir.path());

    QVERIFY2(r.status == status, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    QVERIFY2(r.err.contains(stderrSays), qPrintable(r.err));
    if (code.contains("sig="))
        verifyNoSignature(r, code);
    if (status == 3 || status == 4 || status == 6)
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList("a-file"));
}

void TestCommandLine::interruptedRunContinues()
{
#ifndef Q_OS_UNIX
    QSKIP("sends SIGINT");
#else
    const QByteArray data = testBytes(5 * kRange + 7, 35);
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, "big/set.bin", data));
    // Through a relay at 16 MB/s, so that a piece takes more than a second.
    ThrottledRelay relay(QUrl(m_endpoint).port(), 16 * 1000 * 1000);
    QUrl url(m_store->blobLink(m_container, "big/set.bin"));
    url.setPort(relay.port());
    const QString link = url.toString(QUrl::FullyEncoded);
    const QString dest = path("big/set.bin");
    const QString partial = dest + ".tmp";

    // One Ctrl-C: what is complete from the start is kept. (Past it, pieces are written where they
    // belong as they come, so the record beside the partial file, not its length, says how far it is.)
    QProcess *first = start({"download", "--engine=builtin", link, dest});
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::recordedPrefix(partial) > 0, kRunTimeoutMs);
    QVERIFY(interrupt(first));
    const Result stopped = finish(first);
    QVERIFY2(stopped.status == 130, qPrintable(QString::number(stopped.status) + stopped.out + stopped.err));
    QVERIFY(stopped.err.contains("run the same command again"));
    const qint64 kept = fileSize(partial);
    QVERIFY(kept > 0 && kept < data.size());
    QVERIFY(fileBytes(partial) == data.left(kept));
    QVERIFY(!QFile::exists(dest));

    // Two Ctrl-C in a row: stops at once, and what was written stays a beginning of the blob.
    QProcess *second = start({"download", "--engine=builtin", link, dest});
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::recordedPrefix(partial) > kept, kRunTimeoutMs);
    QVERIFY(interrupt(second));
    QByteArray told;
    QTRY_VERIFY_WITH_TIMEOUT((told += second->readAllStandardError()).contains("Ctrl-C again"), 10000);
    interrupt(second);   // unless the first one has already stopped it
    Result stoppedTwice = finish(second);
    stoppedTwice.err.prepend(QString::fromLocal8Bit(told));
    QCOMPARE(stoppedTwice.status, 130);
    const qint64 keptTwice = testsupport::recordedPrefix(partial);
    QVERIFY(keptTwice > kept && keptTwice <= data.size());
    QCOMPARE(fileBytes(partial).left(keptTwice), data.left(keptTwice));

    // The same command again continues from the partial file to a byte-identical file.
    const Result resumed = run({"download", "--engine=builtin", link, dest});
    QVERIFY2(resumed.status == 0, qPrintable(resumed.out + resumed.err));
    QVERIFY(resumed.out.contains(QString("Resuming Download at %1 bytes").arg(keptTwice)));
    QVERIFY(fileBytes(dest) == data);
    QVERIFY(!QFile::exists(partial));
    for (const Result &r : {stopped, stoppedTwice, resumed})
        verifyNoSignature(r, link);
#endif
}

void TestCommandLine::fullDiskIsLocalWriteFailure()
{
#ifndef Q_OS_LINUX
    QSKIP("mounts a small tmpfs");
#else
    if (::geteuid() != 0)
        QSKIP("needs root to mount a small tmpfs as a full disk");
    const QString disk = path("small-disk");
    QVERIFY(QDir().mkpath(disk));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", disk}) != 0)
        QSKIP("could not mount a tmpfs here");
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
    const QString link = m_store->blobLink(m_container, "sets/report final.csv");   // 3 MiB

    const Result r = run({"download", "--engine=builtin", link, disk + "/"});

    QVERIFY2(r.status == 6, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    QVERIFY2(r.err.contains("is full") || r.err.contains("No space left"), qPrintable(r.err));
    // What did fit stays as the beginning of the file, for a run with more room.
    const QByteArray kept = fileBytes(disk + "/report final.csv.tmp");
    QCOMPARE(kept, m_file.left(kept.size()));
    QVERIFY(!QFile::exists(disk + "/report final.csv"));
#endif
}

void TestCommandLine::azcopyEngine()
{
    VELLORA_REQUIRE_ENV(azcopy, "VELLORA_TEST_AZCOPY");
    VELLORA_REQUIRE_ENV(host, "VELLORA_TEST_AZURITE_BLOB_HOST");
    if (!QFileInfo(azcopy).isExecutable())
        QSKIP("VELLORA_TEST_AZCOPY names no executable file: install the test services' packages");
    // AzCopy tells a blob link by its host name.
    const QString link = testsupport::SharedKeyClient(host).blobLink(m_container, "sets/report final.csv");

    // AzCopy is looked up in the working directory's data folder.
    QTemporaryDir work(path("azcopy-XXXXXX"));
    const Result missing = run({"download", "--engine=azcopy", link, "out.csv"}, {}, work.path());
    QCOMPARE(missing.status, 1);
    QVERIFY(missing.err.contains("--engine=builtin"));

    const QDir dir(work.path());
    QVERIFY(dir.mkpath("data") && dir.mkpath("home"));
    QVERIFY(QFile::link(azcopy, dir.filePath("data/azcopy")));
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.filePath("home").toLocal8Bit());   // the tool keeps its logs under $HOME/.azcopy
    const Result r = run({"download", "--engine=azcopy", link, "out.csv"}, {}, work.path());
    qputenv("HOME", home);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(fileBytes(dir.filePath("out.csv")), m_file);
    QVERIFY(r.out.contains("Final Job Status: Completed"));
    verifyNoSignature(r, link);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_cli.moc"
