// The command line as scripts use it, against the Blob emulator with both engines: --quiet,
// --progress=json, and a code that runs out while its download runs (warned early; refused half-way,
// then a new code that continues with only the missing bytes).
#include <csignal>
#include <memory>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "common/faultproxy.h"
#include "common/programrun.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "common/throttledrelay.h"

using testsupport::fileBytes;
using testsupport::ProgramRun;
using testsupport::testBytes;

namespace {

constexpr int kRunTimeoutMs = 180000;
constexpr qint64 kBig = 24 * 1024 * 1024;

QString said(const ProgramRun &r)
{
    return QString::number(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

QByteArray refusedAnswer()
{
    return "HTTP/1.1 403 Server failed to authenticate the request\r\nx-ms-error-code: AuthenticationFailed\r\n"
           "Content-Length: 0\r\n\r\n";
}

} // namespace

class TestScripts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void quietAndJson_data();
    void quietAndJson();
    void expiryWarnedEarly_data();
    void expiryWarnedEarly();
    void expiredMidwayThenNewCode_data();
    void expiredMidwayThenNewCode();

private:
    bool engineReady(const QString &engine, const QString &workDir);
    testsupport::SharedKeyClient &store(const QString &engine) { return engine == "azcopy" ? *m_hostStore : *m_store; }
    QProcess *start(const QStringList &args, const QString &workDir);
    ProgramRun finish(QProcess *process)
    {
        process->deleteLater();
        return testsupport::finishServing(process, kRunTimeoutMs);
    }
    // A code through `port` in place of the emulator's.
    static QString via(const QString &link, quint16 port)
    {
        QUrl url(link);
        url.setPort(port);
        return url.toString(QUrl::FullyEncoded);
    }

    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    std::unique_ptr<testsupport::SharedKeyClient> m_hostStore;   // the same account by its host name (AzCopy)
    quint16 m_port = 0;
    QTemporaryDir m_work;
    const QString m_container = QStringLiteral("cliscripts");
    const QByteArray m_small = testBytes(3 * 1024 * 1024 + 7, 51);
    const QByteArray m_big = testBytes(kBig, 52);
};

void TestScripts::initTestCase()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    m_port = quint16(QUrl(endpoint).port());
    QVERIFY(m_work.isValid());
    QVERIFY(QDir(m_work.path()).mkpath("home"));
    VELLORA_NO_THROW({
        m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
        m_store->deleteContainer(m_container);
        m_store->createContainer(m_container);
        m_store->createFolderMarker(m_container, "whole");
        m_store->uploadBlob(m_container, "whole/one/small.bin", m_small);
        m_store->uploadBlob(m_container, "whole/big.bin", m_big);
        m_store->createFolderMarker(m_container, "set");
        m_store->uploadBlob(m_container, "set/a.bin", testBytes(200000, 53));
        m_store->uploadBlob(m_container, "set/deep/b.bin", testBytes(1500000, 54));
    });
    const QString host = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB_HOST");
    if (!host.isEmpty())
        m_hostStore = std::make_unique<testsupport::SharedKeyClient>(host);
}

void TestScripts::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

bool TestScripts::engineReady(const QString &engine, const QString &workDir)
{
    return engine != "azcopy" || (m_hostStore && testsupport::placeAzcopy(workDir));
}

QProcess *TestScripts::start(const QStringList &args, const QString &workDir)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(testsupport::commandLineEnvironment(m_work.filePath("home")));
    process->setWorkingDirectory(workDir);
    process->start(VELLORA_EXECUTABLE, args);
    process->closeWriteChannel();
    return process;
}

// --quiet prints nothing on success; --progress=json fills standard output with JSON lines alone, the
// progress ending at the whole size and the last line saying the outcome and the exit status. Both
// together are the JSON lines. A code that is refused before anything starts ends the same way.
void TestScripts::quietAndJson_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("code");          // "file", "folder" or "expired" (a file code that has)
    QTest::addColumn<int>("status");
    for (const char *engine : {"builtin", "azcopy"}) {
        QTest::addRow("%s: quiet file", engine) << engine << QStringList{"--quiet"} << "file" << 0;
        QTest::addRow("%s: json file", engine) << engine << QStringList{"--progress=json"} << "file" << 0;
        QTest::addRow("%s: json folder", engine) << engine << QStringList{"--progress", "json"} << "folder" << 0;
        QTest::addRow("%s: quiet json folder", engine) << engine << QStringList{"-q", "--progress=json"} << "folder" << 0;
    }
    QTest::newRow("builtin: json, code refused first") << "builtin" << QStringList{"--progress=json"} << "expired" << 4;
}

void TestScripts::quietAndJson()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, options);
    QFETCH(QString, code);
    QFETCH(int, status);
    QTemporaryDir dir(m_work.filePath("json-XXXXXX"));
    if (!engineReady(engine, dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    testsupport::SharedKeyClient &s = store(engine);
    const QDateTime hour = QDateTime::currentDateTimeUtc().addSecs(3600);
    QString link = s.blobLink(m_container, "whole/one/small.bin");
    if (code == "folder")
        link = s.blobUrl(m_container, "set") + "?" + s.containerSas(m_container, "rl", hour);
    else if (code == "expired")
        link = s.blobLink(m_container, "whole/one/small.bin", "r", QDateTime::currentDateTimeUtc().addSecs(-60));
    const QString destination = dir.filePath(code == "folder" ? "folder" : "small.bin");

    const ProgramRun r = finish(start(QStringList{"download", "--engine=" + engine} + options + QStringList{link, destination},
                                  dir.path()));

    QVERIFY2(r.status == status, qPrintable(said(r)));
    if (status == 0 && code == "file")
        QCOMPARE(fileBytes(destination), m_small);
    if (!options.contains("--progress=json") && !options.contains("json")) {
        QVERIFY2(r.out.isEmpty() && r.err.isEmpty(), qPrintable(said(r)));
        return;
    }
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), qPrintable(said(r)));
    QList<QJsonObject> objects;
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable("not a JSON object: " + line));
        objects << doc.object();
    }
    const QJsonObject end = objects.takeLast();
    QCOMPARE(end.value("event").toString(), QString("end"));
    QCOMPARE(end.value("exitStatus").toInt(), status);
    for (const QJsonObject &o : objects)
        QCOMPARE(o.value("event").toString(), QString("progress"));
    if (status != 0) {
        QCOMPARE(end.value("outcome").toString(), QString("refused"));
        QVERIFY(objects.isEmpty());
        QVERIFY2(r.err.contains("refused"), qPrintable(r.err));
        return;
    }
    QVERIFY2(QStringList({"verified", "unverified"}).contains(end.value("outcome").toString()), qPrintable(lines.last()));
    QVERIFY2(!objects.isEmpty(), qPrintable(said(r)));
    const QJsonObject last = objects.last();
    const qint64 total = code == "folder" ? 200000 + 1500000 : m_small.size();
    QCOMPARE(qint64(last.value("bytesTotal").toDouble()), total);
    QCOMPARE(qint64(last.value("bytesDone").toDouble()), total);
    QCOMPARE(last.value("filesDone").toInt(), code == "folder" ? 2 : 1);
    QCOMPARE(last.value("filesTotal").toInt(), code == "folder" ? 2 : 1);
    for (const char *key : {"bytesPerSecond", "secondsLeft", "listingDone"})
        QVERIFY2(last.contains(key), key);
}

// A code that will run out before the download can end at the rate measured is told once, early, on
// standard error; the run is then stopped (Ctrl-C) rather than waited for.
void TestScripts::expiryWarnedEarly_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("builtin") << "builtin";
    QTest::newRow("azcopy") << "azcopy";
}

void TestScripts::expiryWarnedEarly()
{
    QFETCH(QString, engine);
    QTemporaryDir dir(m_work.filePath("warn-XXXXXX"));
    if (!engineReady(engine, dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    testsupport::SharedKeyClient &s = store(engine);
    // 24 s for the whole file against 20 s of validity: whenever the rate is first measured, the rest
    // needs longer than the code has left.
    ThrottledRelay relay(m_port, 1024 * 1024);
    const QString link = via(s.blobLink(m_container, "whole/big.bin", "r", QDateTime::currentDateTimeUtc().addSecs(20)), relay.port());

    QProcess *run = start({"download", "--quiet", "--engine=" + engine, link, dir.filePath("big.bin")}, dir.path());
    QString err;
    QDeadlineTimer deadline(60000);
    while (!err.contains("at the current rate the download needs about") && run->state() != QProcess::NotRunning
           && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        run->waitForReadyRead(50);
        err += QString::fromLocal8Bit(run->readAllStandardError());
    }
    if (run->state() == QProcess::Running)
        ::kill(pid_t(run->processId()), SIGINT);
    const ProgramRun r = finish(run);
    err += r.err;
    static const QRegularExpression warning(
        "This code expires in \\d+ s; at the current rate the download needs about (\\d+ s|\\d+ min)\\.");
    QVERIFY2(warning.match(err).hasMatch(), qPrintable(err));
    QCOMPARE(err.count("This code expires in"), 1);
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
}

// The code runs out half-way: the last piece of big.bin is held until after the code's expiry and then
// refused as the service refuses an expired signature. The run stops as an interruption (exit 4) that
// says so and keeps what it received; a new code for the same blob (or folder) into the same destination
// fetches only what is missing (the built-in engine; AzCopy cannot take up a partial file, and says
// so, and of a folder that the files it completed are kept).
void TestScripts::expiredMidwayThenNewCode_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("folder");   // the folder that holds big.bin and another file
    for (const char *engine : {"builtin", "azcopy"}) {
        QTest::addRow("%s: file", engine) << engine << false;
        QTest::addRow("%s: folder", engine) << engine << true;
    }
}

void TestScripts::expiredMidwayThenNewCode()
{
    QFETCH(QString, engine);
    QFETCH(bool, folder);
    QTemporaryDir dir(m_work.filePath("expiry-XXXXXX"));
    if (!engineReady(engine, dir.path()))
        QSKIP("AzCopy or the emulator's host name is not available: start the test services");
    testsupport::SharedKeyClient &s = store(engine);
    const QString destination = dir.filePath(folder ? "all" : "big.bin");
    const QString big = folder ? destination + "/big.bin" : destination;
    const auto code = [&](const QDateTime &expiry, quint16 port) {
        return via(folder ? s.blobUrl(m_container, "whole") + "?" + s.containerSas(m_container, "rl", expiry)
                          : s.blobLink(m_container, "whole/big.bin", "r", expiry),
                   port);
    };
    const qint64 validMs = 6000;
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addMSecs(validMs);
    FaultProxy proxy("127.0.0.1", m_port);
    QVERIFY(proxy.listen());
    // Only the range that ends big.bin names its last byte.
    const QByteArray lastRange = "-" + QByteArray::number(kBig - 1);
    for (int i = 0; i < 200; ++i)
        proxy.inject({FaultProxy::Kind::HoldUntil, "GET", validMs + 1500, refusedAnswer(), lastRange, {}});

    const ProgramRun first = finish(start({"download", "--engine=" + engine, code(expiry, proxy.port()), destination}, dir.path()));

    QVERIFY2(first.status == 4, qPrintable(said(first)));
    QVERIFY2(first.err.contains("The download code expired at "), qPrintable(said(first)));
    QVERIFY2(first.err.contains(engine == "builtin" ? "everything received is kept. Run the same command with a new code to go on."
                                : folder            ? "the files AzCopy completed are kept"
                                                    : "AzCopy cannot take up the part of the file it received"),
             qPrintable(said(first)));
    QVERIFY(!QFileInfo::exists(big));
    if (folder)
        QCOMPARE(fileBytes(destination + "/one/small.bin"), m_small);
    if (engine == "azcopy")
        return;
    QDirIterator records(folder ? destination : dir.path(), {"*.etag"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY(records.hasNext());
    QFile record(records.next());
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QString recorded = QString::fromLatin1(record.readAll());
    record.close();
    // What the record keeps: its complete prefix and the complete pieces past it (start, end, ranges).
    const QRegularExpressionMatch prefix = QRegularExpression("prefix (\\d+)").match(recorded);
    QVERIFY(prefix.hasMatch());
    qint64 kept = prefix.captured(1).toLongLong();
    QRegularExpressionMatchIterator pieces = QRegularExpression("piece (\\d+) (\\d+) \\d+").globalMatch(recorded);
    while (pieces.hasNext()) {
        const QRegularExpressionMatch piece = pieces.next();
        kept += piece.captured(2).toLongLong() - piece.captured(1).toLongLong();
    }
    QVERIFY2(kept > 0, "the first run kept nothing");

    FaultProxy counting("127.0.0.1", m_port);
    QVERIFY(counting.listen());
    counting.cutAfter(0);   // counts from here
    const ProgramRun second = finish(start({"download", "--engine=builtin", code(QDateTime::currentDateTimeUtc().addSecs(3600),
                                                                                  counting.port()), destination}, dir.path()));
    QVERIFY2(second.status == 0, qPrintable(said(second)));
    QCOMPARE(fileBytes(big), m_big);
    // What was missing, the listing and the answers' own heads: nothing of what the first run kept.
    QVERIFY2(counting.forwarded() >= kBig - kept && counting.forwarded() <= kBig - kept + 256 * 1024,
             qPrintable(QString("kept %1, fetched %2\n").arg(kept).arg(counting.forwarded()) + said(second)));
}

QTEST_GUILESS_MAIN(TestScripts)
#include "tst_cliscripts.moc"
