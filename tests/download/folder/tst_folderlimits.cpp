// The real program's command line, built-in engine, downloading a folder of 96 files under a low limit on
// its open files (RLIMIT_NOFILE, soft and hard, set in the child before it starts): under 256 it
// completes with identical files; under 64 it completes too (with fewer connections) or ends with a
// text for each file it could not fetch, never by a signal. The rows run at the same time, each in its
// own process.
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"

using testsupport::fileBytes;
using testsupport::testBytes;

namespace {

constexpr int kAllRowsMs = 240000;
constexpr int kFiles = 96;

struct Row {
    int limit = 0;
    bool mustComplete = true;
    QProcess *process = nullptr;
    QString destination;
    int peakFiles = 0;
    int peakThreads = 0;

    // The child's open descriptors and threads now (Linux), kept when they are the most seen.
    void sample()
    {
        const qint64 pid = process->processId();
        if (pid <= 0)
            return;
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        peakFiles = std::max(peakFiles, int(QDir(proc + "/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()));
        peakThreads = std::max(peakThreads, int(QDir(proc + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()));
    }
};

} // namespace

class TestFolderLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void folderUnderOpenFileLimits();

private:
    std::unique_ptr<testsupport::SharedKeyClient> m_store;
    QTemporaryDir m_work;
    const QString m_container = QStringLiteral("folderlimits");
    QMap<QString, QByteArray> m_folder;   // name under "set/" -> bytes
};

void TestFolderLimits::initTestCase()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
    QVERIFY(m_work.isValid());
    QVERIFY(QDir(m_work.path()).mkpath("home"));
    // Mostly small files, each in one or two pieces, and a few of many pieces that take several
    // connections each.
    for (int i = 0; i < kFiles; ++i) {
        const qint64 size = i % 12 == 0 ? 5 * 1024 * 1024 + 77 * i : 20000 + 3001 * i;
        m_folder.insert(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')), testBytes(size, 300 + quint32(i)));
    }
    VELLORA_NO_THROW({
        m_store = std::make_unique<testsupport::SharedKeyClient>(endpoint);
        m_store->freshFolder(m_container, "set", m_folder);
    });
}

void TestFolderLimits::cleanupTestCase()
{
    if (m_store)
        m_store->deleteContainer(m_container);
}

void TestFolderLimits::folderUnderOpenFileLimits()
{
    std::vector<Row> rows(2);
    rows[0].limit = 256;
    rows[1].limit = 64;
    rows[1].mustComplete = false;

    const QString folderLink = m_store->blobUrl(m_container, "set") + "?"
        + m_store->containerSas(m_container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));
    const QProcessEnvironment env = testsupport::commandLineEnvironment(m_work.filePath("home"));
    for (Row &row : rows) {
        row.destination = m_work.filePath(QStringLiteral("limit%1").arg(row.limit));
        row.process = new QProcess(this);
        row.process->setProcessEnvironment(env);
        row.process->setWorkingDirectory(m_work.path());
        row.process->setProcessChannelMode(QProcess::MergedChannels);
        row.process->setStandardInputFile(QProcess::nullDevice());
        const rlim_t limit = rlim_t(row.limit);
        row.process->setChildProcessModifier([limit] {
            // Soft and hard: the program cannot raise it. (Only async-signal-safe calls here.)
            const struct rlimit l = {limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &l) != 0)
                _exit(97);
        });
        row.process->start(VELLORA_EXECUTABLE, {"download", "--engine=builtin", folderLink, row.destination});
    }
    const bool allEnded = QTest::qWaitFor([&] {
        bool running = false;
        for (Row &row : rows) {
            if (row.process->state() != QProcess::NotRunning) {
                row.sample();
                running = true;
            }
        }
        return !running;
    }, kAllRowsMs);
    for (Row &row : rows) {
        if (row.process->state() != QProcess::NotRunning) {
            row.process->kill();
            row.process->waitForFinished();
        }
    }
    QVERIFY2(allEnded, "a folder download under a low open-file limit did not end in time");

    for (Row &row : rows) {
        const QString out = QString::fromLocal8Bit(row.process->readAll());
        const QString seen = QStringLiteral("limit %1, exit %2:\n").arg(row.limit).arg(row.process->exitCode()) + out.right(3000);
        qInfo("limit %d: exit %d, peak %d open files, %d threads", row.limit, row.process->exitCode(), row.peakFiles,
              row.peakThreads);
        // Never ended by a signal or by GLib giving up on a file it could not open.
        QVERIFY2(row.process->exitStatus() == QProcess::NormalExit, qPrintable(seen));
        QVERIFY2(row.process->exitCode() < 128, qPrintable(seen));
        QVERIFY2(!out.contains(QStringLiteral("Too many open files")) || row.process->exitCode() != 0, qPrintable(seen));
        int identical = 0;
        for (auto it = m_folder.cbegin(); it != m_folder.cend(); ++it) {
            const QString path = row.destination + "/" + it.key();
            if (QFile::exists(path)) {
                // A file that took its name is whole.
                QVERIFY2(fileBytes(path) == it.value(), qPrintable(seen + "\n" + it.key()));
                ++identical;
            } else {
                // One that did not says why.
                QVERIFY2(out.contains(QStringLiteral("Failed: ") + it.key()), qPrintable(seen + "\n" + it.key()));
            }
        }
        if (row.mustComplete || row.process->exitCode() == 0) {
            QVERIFY2(row.process->exitCode() == 0, qPrintable(seen));
            QCOMPARE(identical, m_folder.size());
        }
    }
}

QTEST_GUILESS_MAIN(TestFolderLimits)
#include "tst_folderlimits.moc"
