// `vellora-downloader download CODE DESTINATION` run as a process without any display, against the
// Blob emulator: files and folders, the code from standard input, every exit status, Ctrl-C and the
// run that continues afterwards, and no signature in any output.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include "common/faultproxy.h"
#include "common/programrun.h"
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

// A shell script in place of AzCopy in the working directory's data folder.
bool writeStandInTool(const QDir &work, const QByteArray &body)
{
    QFile tool(work.filePath("data/azcopy"));
    if (!work.mkpath("data") || !tool.open(QIODevice::WriteOnly))
        return false;
    tool.write("#!/bin/sh\n" + body);
    tool.close();
    return tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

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
    void alreadyThere_data();
    void alreadyThere();
    void sameLengthReplacedBlobIsFetchedAgain_data();
    void sameLengthReplacedBlobIsFetchedAgain();
    void interruptedRunContinues();
    void engineOutcomes_data();
    void engineOutcomes();
    void fullDiskIsLocalWriteFailure_data();
    void fullDiskIsLocalWriteFailure();
    void azcopyStopLeavesNoPartialFile_data();
    void azcopyStopLeavesNoPartialFile();
    void azcopySilentToolStopsWithinSeconds();
    void azcopyEngine();
    void limitedRate_data();
    void limitedRate();
    void hostileDestinationsAreRefused_data();
    void hostileDestinationsAreRefused();
    void faultOutcomes_data();
    void faultOutcomes();
    void secondRunIntoAHeldFolder();
    void codeArgumentIsTrimmed();

private:
    QProcess *start(const QStringList &args, const QString &workDir = {}, bool ownGroup = false);
    // Skips unless the engine can run here; AzCopy is placed in the working directory's data folder.
    bool engineReady(const QString &engine, const QString &workDir);
    // A link to a blob for the engine: AzCopy tells a blob link by its host name.
    QString engineLink(const QString &engine, const QString &blob) const;
    Result finish(QProcess *process, const QByteArray &input = {});
    // finish() for a run whose service is reached through an object of this thread (a FaultProxy):
    // this thread's events are served while the run goes on.
    Result finishServing(QProcess *process);
    Result run(const QStringList &args, const QByteArray &input = {}, const QString &workDir = {})
    {
        return finish(start(args, workDir), input);
    }
    void verifyNoSignature(const Result &r, const QString &link);
    QString path(const QString &name) const { return m_work.filePath(name); }

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    std::unique_ptr<testsupport::SharedKeyClient> m_hostStore;   // the same account by its host name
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
        // Of more than one range: the emulator answers a range of the whole blob with the stored MD5.
        m_store->uploadBlob(m_container, "sets/wrong digest.bin", testBytes(300 * 1024, 33), Md5::Wrong);
        m_store->createFolderMarker(m_container, "tree");
        m_store->createFolderMarker(m_container, "tree/inner");
        m_store->uploadBlob(m_container, "tree/top.txt", "top\n");
        m_store->uploadBlob(m_container, "tree/inner/data.bin", testBytes(70000, 34));
        m_store->uploadBlob(m_container, "sets/empty.bin", QByteArray());
        m_store->createFolderMarker(m_container, "hollow");
        m_store->createFolderMarker(m_container, "hollow/inner");
    });
    const QString host = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB_HOST");
    if (!host.isEmpty())
        m_hostStore = std::make_unique<testsupport::SharedKeyClient>(host);
    // The program's cache folder (AzCopy's logs) goes under a home of this test's own.
    QVERIFY(QDir(m_work.path()).mkpath("home"));
}

bool TestCommandLine::engineReady(const QString &engine, const QString &workDir)
{
    return engine != "azcopy" || (m_hostStore && testsupport::placeAzcopy(workDir));
}

QString TestCommandLine::engineLink(const QString &engine, const QString &blob) const
{
    return (engine == "azcopy" ? m_hostStore : m_store)->blobLink(m_container, blob);
}

void TestCommandLine::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

QProcess *TestCommandLine::start(const QStringList &args, const QString &workDir, bool ownGroup)
{
    auto *process = new QProcess(this);
    // No display of any kind: the command line must not need one.
    process->setProcessEnvironment(testsupport::commandLineEnvironment(path("home")));
#ifdef Q_OS_UNIX
    // As a shell starts a job: the program leads a process group, the terminal's foreground group.
    if (ownGroup)
        process->setChildProcessModifier([] { ::setpgid(0, 0); });
#else
    Q_UNUSED(ownGroup);
#endif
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

Result TestCommandLine::finishServing(QProcess *process)
{
    // Twice a plain run's time: a folder whose listing stays busy rides out a minute of retries twice
    // (its check for files, then its plan).
    const testsupport::ProgramRun run = testsupport::finishServing(process, 2 * kRunTimeoutMs);
    process->deleteLater();
    return {run.status, run.out, run.err};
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
    QVERIFY(help.out.contains("download [--engine=azcopy|builtin] [--force] [--limit-rate=RATE]\n"));
    QVERIFY(help.out.contains("--limit-rate=RATE"));
    for (const char *status : {"  0 ", "  3 ", "  4 ", "  5 ", "  6 ", "  130 "})
        QVERIFY2(help.out.contains(status), status);
    QCOMPARE(run({"download", "--help"}).out, help.out);

    const Result version = run({"--version"});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith("Vellora Downloader v"));

    const QList<QStringList> wrong = {{"download"}, {"download", "only-code"}, {"download", "a", "b", "c"},
                                      {"fetch", "a", "b"}, {"download", "--engine=fast", "a", "b"},
                                      {"download", "--colour", "a", "b"}, {"-V"}, {"--verbose"},
                                      {"download", "--limit-rate=-2k", "a", "b"}, {"download", "--limit-rate", "1.5M", "a", "b"}};
    for (const QStringList &args : wrong) {
        const Result r = run(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("--help"), qPrintable(r.err));
        QVERIFY2(r.err.contains("Usage: vellora-downloader download"), qPrintable(r.err));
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
    const QString folderSas = "?" + m_store->containerSas(m_container, "rl", hour);
    QTest::newRow("empty file: a folder code that lists nothing")
        << m_store->blobLink(m_container, "sets/empty.bin") << "empty" << 3 << "Nothing to download";
    QTest::newRow("folder of empty folders") << m_store->blobUrl(m_container, "hollow") + folderSas << "hollow" << 3
                                             << "Nothing to download";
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
    // Every range was checked on the way: a stored MD5 that differs is named for what it is, and a file
    // without one is still verified.
    if (status == 5)
        QVERIFY2(r.err.contains("the MD5 stored with the blob disagrees with them"), qPrintable(r.err));
    if (QByteArray(QTest::currentDataTag()) == "no digest on the server")
        QVERIFY2(r.out.contains("Verified in transit: every range was checked against the MD5 the service sent with it "
                                "(1 range, all matched)."), qPrintable(r.out));
    if (code.contains("sig="))
        verifyNoSignature(r, code);
    if (status == 3 || status == 4 || status == 6)
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList("a-file"));
}

// A DESTINATION that already holds the blob is left alone (exit 0, nothing fetched) unless --force.
void TestCommandLine::alreadyThere_data()
{
    QTest::addColumn<QString>("blob");
    QTest::addColumn<QByteArray>("present");   // what DESTINATION holds before the run
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("fetched");
    const QByteArray same = m_file;
    QByteArray changed = m_file;
    changed[1000] = char(changed[1000] ^ 0x55);
    QTest::newRow("same length and MD5") << "sets/report final.csv" << same << false << false;
    QTest::newRow("same length, other MD5") << "sets/report final.csv" << changed << false << true;
    QTest::newRow("shorter") << "sets/report final.csv" << same.left(100) << false << true;
    QTest::newRow("same, with --force") << "sets/report final.csv" << same << true << true;
    QTest::newRow("no MD5 on the server: the length and a file written since") << "sets/no digest.bin"
                                                                              << testBytes(1000, 99) << false << false;
}

void TestCommandLine::alreadyThere()
{
    QFETCH(QString, blob);
    QFETCH(QByteArray, present);
    QFETCH(bool, force);
    QFETCH(bool, fetched);
    QTemporaryDir dir(path("there-XXXXXX"));
    const QString dest = QDir(dir.path()).filePath("kept.bin");
    QFile file(dest);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(present);
    file.close();
    QStringList args{"download", "--engine=builtin"};
    if (force)
        args << "--force";
    args << m_store->blobLink(m_container, blob) << dest;

    const Result r = run(args);

    QVERIFY2(r.status == 0, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    QCOMPARE(r.out.contains("Already there: " + dest), !fetched);
    QCOMPARE(r.out.contains("Download Complete!"), fetched);
    if (!fetched) {
        QCOMPARE(fileBytes(dest), present);
        QVERIFY2(r.out.contains("--force"), qPrintable(r.out));
    } else if (blob == "sets/report final.csv") {
        QCOMPARE(fileBytes(dest), m_file);
    }
}

void TestCommandLine::sameLengthReplacedBlobIsFetchedAgain_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("built-in") << "builtin";
    QTest::newRow("AzCopy") << "azcopy";
}

// Without an MD5 on the server, a blob replaced by another of the same length is no longer "already
// there": the finished file's time shows it predates the new version.
void TestCommandLine::sameLengthReplacedBlobIsFetchedAgain()
{
    QFETCH(QString, engine);
    QTemporaryDir dir(path("replaced-XXXXXX"));
    if (!engineReady(engine, dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    const QString blob = "sets/replaced-" + engine + ".bin";
    const QByteArray first = testBytes(4096, 60);
    const QByteArray second = testBytes(4096, 61);
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, blob, first, Md5::None));
    const QString dest = QDir(dir.path()).filePath("kept.bin");
    const QStringList args{"download", "--engine=" + engine, engineLink(engine, blob), dest};

    const Result fetched = run(args, {}, dir.path());
    QVERIFY2(fetched.status == 0 && fileBytes(dest) == first, qPrintable(fetched.out + fetched.err));
    const Result kept = run(args, {}, dir.path());
    QVERIFY2(kept.status == 0 && kept.out.contains("Already there: " + dest), qPrintable(kept.out + kept.err));

    QTest::qWait(1100);   // Last-Modified counts whole seconds
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, blob, second, Md5::None));
    const Result again = run(args, {}, dir.path());
    QVERIFY2(again.status == 0 && !again.out.contains("Already there"), qPrintable(again.out + again.err));
    QCOMPARE(fileBytes(dest), second);
}

void TestCommandLine::interruptedRunContinues()
{
#ifndef Q_OS_UNIX
    QSKIP("sends SIGINT");
#else
    const QByteArray data = testBytes(5 * kRange + 7, 35);
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, "big/set.bin", data));
    // Through a relay at 8 MB/s, so that a piece takes more than a second and the whole file more than
    // ten: the Ctrl-C lands in the middle however busy the machine is.
    ThrottledRelay relay(QUrl(m_endpoint).port(), 8 * 1000 * 1000);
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
    const qint64 kept = testsupport::recordedPrefix(partial);
    QVERIFY(kept > 0 && kept < data.size());
    QVERIFY(testsupport::recordedBytesMatch(partial, data));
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

void TestCommandLine::engineOutcomes_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("blob");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrSays");
    for (const char *engine : {"builtin", "azcopy"}) {
        QTest::addRow("%s, done", engine) << engine << "sets/report final.csv" << 0 << "";
        QTest::addRow("%s, digest differs", engine) << engine << "sets/wrong digest.bin" << 5 << "MD5 differs from the server's";
    }
}

// The same outcome and the same byte progress whichever engine runs; AzCopy's summary stays out of the way.
void TestCommandLine::engineOutcomes()
{
    QFETCH(QString, engine);
    QFETCH(QString, blob);
    QFETCH(int, status);
    QFETCH(QString, stderrSays);
    QTemporaryDir dir(path("engine-XXXXXX"));
    if (!engineReady(engine, dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    const QString link = engineLink(engine, blob);

    const Result r = run({"download", "--engine=" + engine, link, "out.bin"}, {}, dir.path());

    QVERIFY2(r.status == status, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    QVERIFY2(r.err.contains(stderrSays), qPrintable(r.err));
    if (status == 0) {
        QCOMPARE(fileBytes(QDir(dir.path()).filePath("out.bin")), m_file);
        QVERIFY2(r.out.contains("3.0 MiB of 3.0 MiB  100%"), qPrintable(r.out));
    } else if (engine == "azcopy") {
        // AzCopy drops a file whose digest differs; the built-in engine keeps it and says so.
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath("out.bin")));
    }
    QVERIFY2(!r.out.contains("Number of File Transfers") && !r.out.contains("TimeStamp"), qPrintable(r.out));
    QVERIFY(!r.out.contains('\r'));
    QCOMPARE(QDir(dir.path()).entryList({".azDownload-*"}, QDir::Files | QDir::Hidden), QStringList());
    verifyNoSignature(r, link);
}

void TestCommandLine::fullDiskIsLocalWriteFailure_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("builtin") << "builtin";
    QTest::newRow("azcopy") << "azcopy";
}

void TestCommandLine::fullDiskIsLocalWriteFailure()
{
#ifndef Q_OS_LINUX
    QSKIP("mounts a small tmpfs");
#else
    QFETCH(QString, engine);
    if (::geteuid() != 0)
        QSKIP("needs root to mount a small tmpfs as a full disk");
    QTemporaryDir work(path("full-XXXXXX"));
    if (!engineReady(engine, work.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    const QString disk = QDir(work.path()).filePath("small-disk");
    QVERIFY(QDir().mkpath(disk));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", disk}) != 0)
        QSKIP("could not mount a tmpfs here");
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
    const QString link = engineLink(engine, "sets/report final.csv");   // 3 MiB

    const Result r = run({"download", "--engine=" + engine, link, disk + "/"}, {}, work.path());

    QVERIFY2(r.status == 6, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    // The free space is held against the file before anything is fetched: it is refused there.
    QVERIFY2(r.err.contains("The download needs 3.0 MiB, but only "), qPrintable(r.err));
    QVERIFY(!QFile::exists(disk + "/report final.csv"));
    if (engine == "builtin" && QFile::exists(disk + "/report final.csv.tmp")) {
        // What did fit stays as the beginning of the file, for a run with more room.
        const QByteArray kept = fileBytes(disk + "/report final.csv.tmp");
        QCOMPARE(kept, m_file.left(kept.size()));
    } else {
        QCOMPARE(QDir(disk).entryList({".azDownload-*"}, QDir::Files | QDir::Hidden), QStringList());
    }
#endif
}

void TestCommandLine::azcopyStopLeavesNoPartialFile_data()
{
    QTest::addColumn<bool>("toGroup");   // to the program's process group, as a terminal's Ctrl-C
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("times");
    QTest::newRow("Ctrl-C to the terminal's group") << true << int(SIGINT) << 1;
    QTest::newRow("Ctrl-C twice") << true << int(SIGINT) << 2;
    QTest::newRow("SIGINT to the program alone") << false << int(SIGINT) << 1;
    QTest::newRow("SIGTERM to the program alone") << false << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP: the terminal closed") << false << int(SIGHUP) << 1;
    QTest::newRow("SIGKILL: the next run removes it") << false << int(SIGKILL) << 1;
}

// AzCopy mid-file, stopped from outside: only the program gets the signal, stops the tool, removes its
// partial file and says that the next run starts the file again; the next run does so and finishes. A
// program killed outright leaves the partial file, and the next run removes it first.
void TestCommandLine::azcopyStopLeavesNoPartialFile()
{
#ifndef Q_OS_UNIX
    QSKIP("sends signals");
#else
    QFETCH(bool, toGroup);
    QFETCH(int, signal);
    QFETCH(int, times);
    QTemporaryDir dir(path("stop-XXXXXX"));
    if (!engineReady("azcopy", dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    static const QByteArray data = testBytes(48 * 1024 * 1024 + 3, 36);
    static bool uploaded = false;
    if (!uploaded)
        VELLORA_NO_THROW(m_store->uploadBlob(m_container, "big/azcopy.bin", data));
    uploaded = true;
    // Through a relay at 8 MB/s: six seconds, while the tool writes a status line every two.
    ThrottledRelay relay(QUrl(m_endpoint).port(), 8 * 1000 * 1000);
    QUrl url(engineLink("azcopy", "big/azcopy.bin"));
    url.setPort(relay.port());
    const QString link = url.toString(QUrl::FullyEncoded);
    const QDir folder(dir.path());
    const auto partials = [&] { return folder.entryList({".azDownload-*"}, QDir::Files | QDir::Hidden); };

    QProcess *process = start({"download", "--engine=azcopy", link, "set.bin"}, dir.path(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!partials().isEmpty(), kRunTimeoutMs);
    const pid_t pid = pid_t(process->processId());
    QVERIFY(pid > 0);
    QByteArray told;
    for (int i = 0; i < times; ++i) {
        QCOMPARE(::kill(toGroup ? -pid : pid, signal), 0);
        if (i + 1 < times)
            QTRY_VERIFY_WITH_TIMEOUT((told += process->readAllStandardError()).contains("Ctrl-C again"), 10000);
    }
    Result stopped = finish(process);
    stopped.err.prepend(QString::fromLocal8Bit(told));
    const bool killed = signal == SIGKILL;
    if (killed) {
        // Nothing could remove the partial file: the tool went with the program, and the file stays.
        QTest::qWait(500);
        QCOMPARE(partials().size(), 1);
    } else {
        QVERIFY2(stopped.status == 130, qPrintable(QString::number(stopped.status) + stopped.out + stopped.err));
        QVERIFY2(stopped.err.contains("starts the file again"), qPrintable(stopped.err));
        // The tool never saw the signal: it was stopped before it could end its job by itself.
        QVERIFY2(!stopped.out.contains("Final Job Status"), qPrintable(stopped.out));
        QCOMPARE(partials(), QStringList());
    }
    QVERIFY(!folder.exists("set.bin"));

    const Result again = run({"download", "--engine=azcopy", link, "set.bin"}, {}, dir.path());
    QVERIFY2(again.status == 0, qPrintable(again.out + again.err));
    QVERIFY(fileBytes(folder.filePath("set.bin")) == data);
    QCOMPARE(partials(), QStringList());
    QCOMPARE(again.out.contains("Removed 1 partial file(s)"), killed);
    for (const Result &r : {stopped, again})
        verifyNoSignature(r, link);
#endif
}

// A termination request while AzCopy prints nothing (it retries a name it cannot resolve for minutes):
// the program waits a few seconds for a status line, then ends the tool and stops.
void TestCommandLine::azcopySilentToolStopsWithinSeconds()
{
#ifndef Q_OS_UNIX
    QSKIP("sends signals");
#else
    QTemporaryDir dir(path("silent-XXXXXX"));
    const QDir work(dir.path());
    QVERIFY(writeStandInTool(work, "echo $$ > tool.pid\nexec sleep 120\n"));

    QProcess *process = start({"download", "--engine=azcopy", m_store->blobLink(m_container, "sets/report final.csv"),
                               "out.csv"}, dir.path(), true);
    QTRY_VERIFY_WITH_TIMEOUT(work.exists("tool.pid"), kRunTimeoutMs);
    QTest::qWait(300);   // the program has shown the transfer's controls
    QElapsedTimer stopping;
    stopping.start();
    // A program that has already ended has no process id: kill(0, …) would signal this test's own group.
    const pid_t pid = pid_t(process->processId());
    QVERIFY2(pid > 0, qPrintable(QString::fromLocal8Bit(process->readAll())));
    QCOMPARE(::kill(pid, SIGTERM), 0);
    const Result stopped = finish(process);
    QVERIFY2(stopped.status == 130, qPrintable(QString::number(stopped.status) + stopped.out + stopped.err));
    QVERIFY2(stopping.elapsed() < 30000, qPrintable(QString::number(stopping.elapsed())));
    QFile pidFile(work.filePath("tool.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t toolPid = pid_t(pidFile.readAll().trimmed().toInt());
    QVERIFY(toolPid > 0 && ::kill(toolPid, 0) != 0);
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
    QVERIFY(dir.mkpath("data"));
    QVERIFY(QFile::link(azcopy, dir.filePath("data/azcopy")));
    // A home that nobody can make or write, not even root: it would lie under a file. AzCopy's files go
    // to a temporary folder then.
    QVERIFY(QFile(dir.filePath("a-file")).open(QIODevice::WriteOnly));
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.filePath("a-file/home").toLocal8Bit());
    const Result r = run({"download", "--engine=azcopy", link, "out.csv"}, {}, work.path());
    qputenv("HOME", home);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(fileBytes(dir.filePath("out.csv")), m_file);
    QVERIFY(r.out.contains("Final Job Status: Completed"));
    QVERIFY2(!r.err.contains(".azcopy"), qPrintable(r.err));
    verifyNoSignature(r, link);
}

void TestCommandLine::limitedRate_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("builtin") << "builtin";
    QTest::newRow("azcopy") << "azcopy";
}

// A limit the link is far faster than: the file is whole, and it took at least the time the limit allows
// (the built-in engine's allowance starts empty; AzCopy's own pacer may let a first piece through).
void TestCommandLine::limitedRate()
{
    QFETCH(QString, engine);
    QTemporaryDir dir(path("rate-XXXXXX"));
    if (!engineReady(engine, dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    const QString link = engineLink(engine, "sets/report final.csv");
    QElapsedTimer clock;
    clock.start();
    const Result r = run({"download", "--engine=" + engine, "--limit-rate=1M", link, "out.bin"}, {}, dir.path());
    const double seconds = clock.elapsed() / 1000.0;
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(fileBytes(QDir(dir.path()).filePath("out.bin")), m_file);
    const double allowed = double(m_file.size()) / (1 << 20);
    QVERIFY2(seconds >= allowed * (engine == "builtin" ? 0.9 : 0.5), qPrintable(QString::number(seconds)));
}

void TestCommandLine::hostileDestinationsAreRefused_data()
{
    QTest::addColumn<QString>("blob");          // a file's name, or a folder's ending in "/"
    QTest::addColumn<QString>("destination");   // relative to the working directory, which holds data/
    QTest::addColumn<bool>("rootOnly");
    QTest::addColumn<QString>("says");
    const QString device = "is not a regular file or folder";
    const QString own = "the program's own data folder";
    QTest::newRow("/dev/null") << "prog/readme.txt" << "/dev/null" << true << device;
    QTest::newRow("/dev/full") << "prog/readme.txt" << "/dev/full" << true << device;
    QTest::newRow("a fifo") << "prog/readme.txt" << "fifo" << false << device;
    QTest::newRow("a file named azcopy into data/") << "prog/data/azcopy" << "data/" << false << own;
    QTest::newRow("a file onto data/azcopy") << "prog/readme.txt" << "data/azcopy" << false << own;
    QTest::newRow("through a link to data/") << "prog/readme.txt" << "to-data/azcopy" << false << own;
    QTest::newRow("a folder holding data/azcopy into the program's folder") << "prog/" << "." << false << own;
}

// Destinations that a download must never write: devices, pipes, and the program's own data folder,
// where a downloaded "azcopy" would be run by the next download. Both engines refuse them (exit 6)
// before anything is written.
void TestCommandLine::hostileDestinationsAreRefused()
{
#ifndef Q_OS_UNIX
    QSKIP("devices, pipes and links of Unix");
#else
    QFETCH(QString, blob);
    QFETCH(QString, destination);
    QFETCH(bool, rootOnly);
    QFETCH(QString, says);
    if (rootOnly && ::geteuid() != 0)
        QSKIP("only root can write to a device; run the tests as root to try it");
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, "prog/data/azcopy", "not the tool\n"));
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, "prog/readme.txt", "read me\n"));
    VELLORA_NO_THROW(m_store->createFolderMarker(m_container, "prog"));
    const QString code = blob.endsWith('/') ? m_store->blobUrl(m_container, blob.chopped(1)) + "?"
                                                  + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600))
                                            : m_store->blobLink(m_container, blob);
    for (const QString engine : {"builtin", "azcopy"}) {
        QTemporaryDir dir(path("hostile-XXXXXX"));
        const QDir work(dir.path());
        QVERIFY(writeStandInTool(work, "echo ran > ran\n"));
        QCOMPARE(::mkfifo(QFile::encodeName(work.filePath("fifo")).constData(), 0600), 0);
        QVERIFY(QFile::link(work.filePath("data"), work.filePath("to-data")));

        const Result r = run({"download", "--engine=" + engine, code, destination}, {}, dir.path());
        QVERIFY2(r.status == 6, qPrintable(engine + ": " + QString::number(r.status) + "\n" + r.out + r.err));
        QVERIFY2(r.err.contains(says), qPrintable(engine + ": " + r.err));
        QCOMPARE(fileBytes(work.filePath("data/azcopy")), QByteArray("#!/bin/sh\necho ran > ran\n"));
        QCOMPARE(QDir(work.filePath("data")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList("azcopy"));
        QVERIFY(!work.exists("ran"));
        QCOMPARE(QFileInfo(work.filePath("fifo")).isFile(), false);
        for (const char *dev : {"/dev/null", "/dev/full"})
            QVERIFY(QFileInfo::exists(dev) && !QFileInfo(dev).isFile());
        verifyNoSignature(r, code);
    }
#endif
}

namespace {

QByteArray answer(int status, const char *reason, const char *errorCode)
{
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " " + reason + "\r\nx-ms-error-code: " + errorCode
           + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

// How a transfer ends decides the exit status, for both engines, whatever the disk holds: the service's
// refusal in the middle of a download (into a small disk, which once passed for a full one), a lost
// connection, a folder whose listing fails.
void TestCommandLine::faultOutcomes_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("folder");      // a container code instead of the file's
    QTest::addColumn<int>("fault");        // FaultProxy::Kind
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("headContains");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("smallDisk");   // DESTINATION on a tmpfs with less than 20 MiB but room for the file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrSays");
    const int answerFault = int(FaultProxy::Kind::Answer);
    const QByteArray refused = answer(403, "Server failed to authenticate the request", "AuthenticationFailed");
    for (const char *engine : {"builtin", "azcopy"}) {
        QTest::addRow("%s: ranges refused, small disk", engine)
            << engine << false << answerFault << QByteArray("GET") << QByteArray() << refused << true << 4 << "403";
    }
    QTest::newRow("builtin: connections reset") << "builtin" << false << int(FaultProxy::Kind::ResetAfter) << QByteArray("GET")
                                                << QByteArray() << QByteArray() << false << 1 << "could not get an answer";
    QTest::newRow("builtin: folder listing busy")
        << "builtin" << true << answerFault << QByteArray("GET") << QByteArray("comp=list")
        << answer(503, "The server is busy", "ServerBusy") << false << 1 << "could not be listed";
    QTest::newRow("builtin: folder listing refused")
        << "builtin" << true << answerFault << QByteArray("GET") << QByteArray("comp=list")
        << answer(403, "This request is not authorized", "AuthorizationPermissionMismatch") << false << 4 << "403";
}

void TestCommandLine::faultOutcomes()
{
    QFETCH(QString, engine);
    QFETCH(bool, folder);
    QFETCH(int, fault);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, headContains);
    QFETCH(QByteArray, answer);
    QFETCH(bool, smallDisk);
    QFETCH(int, status);
    QFETCH(QString, stderrSays);
    QTemporaryDir work(path("fault-XXXXXX"));
    if (!engineReady(engine, work.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    QString destination = QDir(work.path()).filePath(folder ? "folder" : "out.csv");
    std::function<void()> unmount = [] {};
    if (smallDisk) {
#ifndef Q_OS_LINUX
        QSKIP("mounts a small tmpfs");
#endif
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small tmpfs");
        const QString disk = QDir(work.path()).filePath("small-disk");
        QVERIFY(QDir().mkpath(disk));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=8m", "tmpfs", disk}) != 0)
            QSKIP("could not mount a tmpfs here");
        unmount = [disk] { QProcess::execute("umount", {disk}); };
        destination = disk + "/out.csv";
    }
    const auto unmountAtEnd = qScopeGuard([&] { unmount(); });
    FaultProxy proxy("127.0.0.1", QUrl(m_endpoint).port());
    QVERIFY(proxy.listen());
    // Every request of the kind meets the fault, however long the retries ride it out.
    for (int i = 0; i < 20000; ++i)
        proxy.inject({FaultProxy::Kind(fault), method, 0, answer, headContains, {}});
    const QString folderLink = m_store->blobUrl(m_container, "tree") + "?"
        + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    QUrl url(folder ? folderLink : engineLink(engine, "sets/report final.csv"));
    url.setPort(proxy.port());
    const QString link = url.toString(QUrl::FullyEncoded);

    const Result r = finishServing(start({"download", "--engine=" + engine, link, destination}, work.path()));

    QVERIFY2(r.status == status, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    QVERIFY2(r.err.contains(stderrSays), qPrintable(r.err));
    QVERIFY2(!r.err.contains("Nothing to download") && !r.err.contains("is full"), qPrintable(r.err));
    verifyNoSignature(r, link);
}

// A second run into a folder that a first one is still downloading is refused with its own words; the
// first is not disturbed and ends done.
void TestCommandLine::secondRunIntoAHeldFolder()
{
    static const QByteArray data = testBytes(12 * 1024 * 1024 + 1, 37);
    VELLORA_NO_THROW(m_store->createFolderMarker(m_container, "held"));
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, "held/a.bin", data));
    VELLORA_NO_THROW(m_store->uploadBlob(m_container, "held/b.txt", "small\n"));
    ThrottledRelay relay(QUrl(m_endpoint).port(), 4 * 1000 * 1000);
    QUrl url(m_store->blobUrl(m_container, "held") + "?"
             + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600)));
    url.setPort(relay.port());
    const QString link = url.toString(QUrl::FullyEncoded);
    const QString dest = path("held-dest");

    QProcess *first = start({"download", "--engine=builtin", link, dest});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dest + "/a.bin.tmp").size() > 0, kRunTimeoutMs);
    const Result second = run({"download", "--engine=builtin", link, dest});
    const Result done = finish(first);

    QVERIFY2(second.status == 1, qPrintable(QString::number(second.status) + "\n" + second.out + second.err));
    QVERIFY2(second.err.contains("Another download into"), qPrintable(second.err));
    QVERIFY2(done.status == 0, qPrintable(QString::number(done.status) + "\n" + done.out + done.err));
    QVERIFY2(!done.err.contains("failed"), qPrintable(done.err));
    QCOMPARE(fileBytes(dest + "/a.bin"), data);
    QCOMPARE(fileBytes(dest + "/b.txt"), QByteArray("small\n"));
}

// A code pasted with a blank before it and a line end after it is the same code.
void TestCommandLine::codeArgumentIsTrimmed()
{
    QTemporaryDir dir(path("trim-XXXXXX"));
    const QString link = m_store->blobLink(m_container, "sets/report final.csv");
    const Result r = run({"download", "--engine=builtin", " " + link + "\n", "out.csv"}, {}, dir.path());
    QVERIFY2(r.status == 0, qPrintable(QString::number(r.status) + "\n" + r.out + r.err));
    QCOMPARE(fileBytes(QDir(dir.path()).filePath("out.csv")), m_file);

    // Without the word download, or with the code where the engine belongs: told, without the signature.
    for (const QStringList &args : {QStringList{link, "out.csv"}, QStringList{"download", "--engine", link, "out.csv"}}) {
        const Result wrong = run(args, {}, dir.path());
        QCOMPARE(wrong.status, 2);
        QVERIFY2(wrong.err.contains("unknown"), qPrintable(wrong.err));
        verifyNoSignature(wrong, link);
    }
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_cli.moc"
