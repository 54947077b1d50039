// The real program's command line, built-in engine, against the Blob emulator behind a proxy that
// answers "503 Server Busy" the way a throttled account does: bursts of 10 s and 30 s on the ranges,
// on the code check's properties request and on a folder's listing, and 30 % of every request at
// random. Each shape must end complete with identical files; a service that never stops being busy is
// given up after a minute or so with a text that says so. The shapes run at the same time, each in its
// own process behind its own proxy, so the whole table takes about as long as its longest row.
#include <memory>
#include <vector>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "common/faultproxy.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"

using testsupport::fileBytes;
using testsupport::testBytes;

namespace {

// One limit of four minutes for all rows together, which is enough because they run side by side.
constexpr int kAllRowsMs = 240000;
// The proxy looks for these bytes in the request head as they stand, case included, so they must
// match what the program sends.
const QByteArray kRanges = "x-ms-range: bytes=";
const QByteArray kListing = "comp=list";

// One row of the table with its running state. The proxy pointer makes it movable but not
// copyable.
struct Shape {
    QString name;
    bool folder = false;
    std::vector<FaultProxy::Busy> busy;
    bool completes = true;
    // Filled in by the run.
    std::unique_ptr<FaultProxy> proxy;
    // Owned by the test object as its QObject parent, not by the row.
    QProcess *process = nullptr;
    QString destination;
    QElapsedTimer clock;
    // Stays -1 if the process never reports that it finished.
    qint64 tookMs = -1;
};

// The time window opens at the first request that matches, not when the proxy starts listening, so
// a slow program start uses none of it. A negative ms means the window never closes.
FaultProxy::Busy busyFor(const QByteArray &method, const QByteArray &headContains, qint64 ms)
{
    FaultProxy::Busy b;
    b.method = method;
    b.headContains = headContains;
    b.forMs = ms;
    return b;
}

// Each matching request draws a number from 0 to 1 and is answered busy when it falls below the
// fraction, so 0.3 refuses about three in ten.
FaultProxy::Busy busyAtRandom(const QByteArray &method, double fraction, quint32 seed)
{
    FaultProxy::Busy b;
    b.method = method;
    b.fraction = fraction;
    b.seed = seed;
    return b;
}

// Only the port changes, so the proxy has to be reachable under the host name of the link. The
// fully encoded form keeps the percent escapes of a signed query, which would no longer verify if
// they were decoded.
QString viaPort(const QString &link, quint16 port)
{
    QUrl url(link);
    url.setPort(port);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

class TestThrottling : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void throttlingShapes();

private:
    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    QTemporaryDir m_work;
    const QString m_container = QStringLiteral("throttling");
    // The extra 321 bytes keep the size from being a whole number of MiB, so the end of the file
    // is tested too.
    QByteArray m_file = testBytes(12 * 1024 * 1024 + 321, 71);
    QMap<QString, QByteArray> m_folder;   // name under "set/" -> bytes
};

void TestThrottling::initTestCase()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    QVERIFY(m_work.isValid());
    QVERIFY(QDir(m_work.path()).mkpath("home"));
    // Six files of 300000 to 650000 bytes, each with its own seed, so files swapped or cut short
    // do not compare equal.
    for (int i = 0; i < 6; ++i)
        m_folder.insert(QStringLiteral("f%1.bin").arg(i), testBytes(300000 + 70000 * i, 80 + quint32(i)));
    VELLORA_NO_THROW({
        m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
        m_store->deleteContainer(m_container);
        m_store->createContainer(m_container);
        m_store->uploadBlob(m_container, "big.bin", m_file);
        m_store->createFolderMarker(m_container, "set");
        for (auto it = m_folder.cbegin(); it != m_folder.cend(); ++it)
            m_store->uploadBlob(m_container, "set/" + it.key(), it.value());
    });
}

void TestThrottling::cleanupTestCase()
{
    // There is no store if the setup ended before creating it.
    if (m_store)
        m_store->deleteContainer(m_container);
}

void TestThrottling::throttlingShapes()
{
    std::vector<Shape> shapes;
    // All rows must be added before any is started: growing the vector moves the rows, and the
    // code below keeps references to them.
    auto add = [&](const QString &name, bool folder, std::vector<FaultProxy::Busy> busy, bool completes = true) {
        Shape s;
        s.name = name;
        s.folder = folder;
        s.busy = std::move(busy);
        s.completes = completes;
        shapes.push_back(std::move(s));
    };
    add("ranges busy for 10 s", false, {busyFor("GET", kRanges, 10000)});
    add("ranges busy for 30 s", false, {busyFor("GET", kRanges, 30000)});
    add("first properties busy for 10 s", false, {busyFor("HEAD", {}, 10000)});
    add("folder: properties busy for 10 s", true, {busyFor("HEAD", {}, 10000)});
    add("folder: listing busy for 10 s", true, {busyFor("GET", kListing, 10000)});
    add("folder: listing busy for 30 s", true, {busyFor("GET", kListing, 30000)});
    add("folder: files busy for 10 s", true, {busyFor("GET", kRanges, 10000)});
    // GET and HEAD each have a rule and a seed of their own, so the requests of one kind do not
    // shift the other's draws.
    add("30 % busy at random", false, {busyAtRandom("GET", 0.3, 7), busyAtRandom("HEAD", 0.3, 8)});
    add("folder: 30 % busy at random", true, {busyAtRandom("GET", 0.3, 9), busyAtRandom("HEAD", 0.3, 10)});
    add("ranges busy for ever", false, {busyFor("GET", kRanges, -1)}, false);

    const QUrl target(m_store->containerUrl(m_container));
    const QString fileLink = m_store->blobLink(m_container, "big.bin");
    // One signature on the container serves both needs of a folder download, listing (l) and
    // reading (r). Its hour outlasts the four minutes allowed for the rows.
    const QString folderLink = m_store->blobUrl(m_container, "set") + "?"
        + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    const QProcessEnvironment env = testsupport::commandLineEnvironment(m_work.filePath("home"));
    for (size_t i = 0; i < shapes.size(); ++i) {
        Shape &s = shapes[i];
        // A proxy for each row keeps its busy window and its count of busy answers apart from the
        // others'.
        s.proxy = std::make_unique<FaultProxy>(target.host(), quint16(target.port()));
        QVERIFY(s.proxy->listen());
        for (const FaultProxy::Busy &b : s.busy)
            s.proxy->busy(b);
        // A folder row gets a directory name such as row3, a file row a file name such as
        // row0.bin.
        s.destination = m_work.filePath(QStringLiteral("row%1").arg(i) + (s.folder ? "" : ".bin"));
        s.process = new QProcess(this);
        s.process->setProcessEnvironment(env);
        s.process->setWorkingDirectory(m_work.path());
        // Error output joins the normal output, so the search for the reason for giving up sees
        // both.
        s.process->setProcessChannelMode(QProcess::MergedChannels);
        // A prompt would read end of file at once instead of waiting for an answer.
        s.process->setStandardInputFile(QProcess::nullDevice());
        // Taken when the process ends, since the rows are looked at only after the last one is
        // done.
        connect(s.process, &QProcess::finished, this, [&s] { s.tookMs = s.clock.elapsed(); });
        s.clock.start();
        s.process->start(VELLORA_EXECUTABLE, {"download", "--engine=builtin",
                                              viaPort(s.folder ? folderLink : fileLink, s.proxy->port()), s.destination});
    }
    // The proxies live on this thread: it serves them while it waits.
    const bool allEnded = QTest::qWaitFor([&] {
        for (const Shape &s : shapes) {
            if (s.process->state() != QProcess::NotRunning)
                return false;
        }
        return true;
    }, kAllRowsMs);
    // Ends what still runs before the check below, because a failing QVERIFY2 leaves the function
    // at once.
    for (Shape &s : shapes) {
        if (s.process->state() != QProcess::NotRunning) {
            s.process->kill();
            s.process->waitForFinished();
        }
    }
    QVERIFY2(allEnded, "a throttled download did not end in time");

    for (Shape &s : shapes) {
        const QString out = QString::fromLocal8Bit(s.process->readAll());
        const QString seen = s.name + QStringLiteral(" (%1 busy answers, %2 ms):\n").arg(s.proxy->busyAnswers()).arg(s.tookMs)
            + out.right(3000);
        // Printed ahead of the checks, so a failing row still shows its figures; the rows after it
        // are not looked at.
        qInfo("%s: %d busy answers, %.1f s, exit %d", qPrintable(s.name), s.proxy->busyAnswers(), s.tookMs / 1000.0,
              s.process->exitCode());
        // Without a busy answer the row would have tested a plain download. This also catches a
        // program that never started, as it sent no request.
        QVERIFY2(s.proxy->busyAnswers() > 0, qPrintable(seen));
        QVERIFY2(s.process->exitStatus() == QProcess::NormalExit, qPrintable(seen));
        if (!s.completes) {
            // Giving up has to show in three ways: a failing exit code, the text with at least 60
            // s in it, and no file left under the final name.
            QVERIFY2(s.process->exitCode() != 0, qPrintable(seen));
            // Said why, and how long we tried: at least a minute.
            static const QRegularExpression gaveUp(QStringLiteral("the service was busy: gave up after trying for (\\d+) s"));
            const QRegularExpressionMatch m = gaveUp.match(out);
            QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 60, qPrintable(seen));
            QVERIFY2(!QFile::exists(s.destination), qPrintable(seen));
            continue;
        }
        QVERIFY2(s.process->exitCode() == 0, qPrintable(seen));
        if (s.folder) {
            for (auto it = m_folder.cbegin(); it != m_folder.cend(); ++it)
                QVERIFY2(fileBytes(s.destination + "/" + it.key()) == it.value(), qPrintable(seen + "\n" + it.key()));
            // The loop above finds missing or altered files; the count finds extra ones.
            QCOMPARE(QDir(s.destination).entryList(QDir::Files).size(), m_folder.size());
        } else {
            QVERIFY2(fileBytes(s.destination) == m_file, qPrintable(seen));
            // Nor may a partial file stay behind next to the finished one.
            QVERIFY2(!QFile::exists(s.destination + ".tmp"), qPrintable(seen));
        }
    }
}

QTEST_GUILESS_MAIN(TestThrottling)
#include "tst_throttling.moc"
