// What each kind of stop keeps. The fake service holds back every request for the blob's first bytes,
// so nothing is ever complete from the start, and answers every other piece at once: all a stop can
// keep are pieces past the prefix. Each stop keeps every piece it received whole (the record beside the
// partial file names them, and they hold the blob's bytes), and the next run asks the service only for
// the bytes that are missing.
#include <algorithm>
#include <atomic>
#include <memory>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

#include "common/chunkedtestkit.h"
#include "common/testenv.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/engines.h"
#include "download/request.h"
#include "download/transfers.h"
#include "piecefake.h"

using chunkedtest::fileBytes;
using chunkedtest::testBytes;
using testsupport::recordedBytes;
using testsupport::recordedBytesMatch;
using testsupport::recordedPieces;

namespace {

constexpr qint64 kBlobSize = 6 * 1024 * 1024 + 321;
constexpr int kRunTimeoutMs = 120000;

download::FetchTuning quickPieces()
{
    download::FetchTuning t;
    t.connections = 4;
    t.pieceSize = 256 * 1024;
    t.stopCheckMs = 20;
    t.slowAfterMs = 60 * 1000;   // the held piece is not asked for twice
    return t;
}

enum class Stop { Pause, Abort, WindowClosed, CtrlC, Kill };

// The blob's bytes the fake sent whole, each counted once: the answers to the requests from `from` on
// that were not held back.
qint64 bytesSent(const PieceFake &fake, int from)
{
    QList<QPair<qint64, qint64>> ranges;
    for (int i = from; i < fake.requests().size(); ++i) {
        const PieceFake::Request &r = fake.requests().at(i);
        if (r.first != 0 && r.last >= r.first)   // none held, none past the blob's end
            ranges.append({r.first, r.last + 1});
    }
    std::sort(ranges.begin(), ranges.end());
    qint64 n = 0;
    qint64 reached = 0;
    for (const auto &range : ranges) {
        n += qMax<qint64>(0, range.second - qMax(range.first, reached));
        reached = qMax(reached, range.second);
    }
    return n;
}

} // namespace

class TestStops : public QObject {
    Q_OBJECT
private slots:
    void init();
    void stopKeepsEveryWholePiece_data();
    void stopKeepsEveryWholePiece();

private:
    QByteArray m_blob;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PieceFake> m_fake;
};

void TestStops::init()
{
    testsupport::useQuickRetries();
    m_blob = testBytes(kBlobSize, 77);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_fake = std::make_unique<PieceFake>(m_blob);
    QVERIFY(m_fake->listen());
    // The blob's first bytes never come while a stop is awaited.
    m_fake->plan = [](const PieceFake::Request &r) {
        PieceFake::Plan p;
        p.hold = r.first == 0;
        return p;
    };
}

void TestStops::stopKeepsEveryWholePiece_data()
{
    QTest::addColumn<int>("stop");
    QTest::newRow("Pause") << int(Stop::Pause);
    QTest::newRow("Abort") << int(Stop::Abort);
    QTest::newRow("window closed") << int(Stop::WindowClosed);
    QTest::newRow("Ctrl-C of the command line") << int(Stop::CtrlC);
    QTest::newRow("SIGKILL after a flush") << int(Stop::Kill);
}

void TestStops::stopKeepsEveryWholePiece()
{
    QFETCH(int, stop);
    const Stop kind = Stop(stop);
    const QString dest = m_dir->filePath("stopped.bin");
    const QString partial = dest + ".tmp";
    qint64 received = 0;   // bytes received whole (checked) when the stop came

    if (kind == Stop::CtrlC || kind == Stop::Kill) {
#ifndef Q_OS_UNIX
        QSKIP("sends signals");
#else
        // The real program, or the engine alone in a process of its own; stopped once every piece but
        // the held first one is in and recorded (the fetch has nothing else to do).
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        if (kind == Stop::CtrlC)
            child.start(VELLORA_EXECUTABLE, {"download", "--engine=builtin", m_fake->link(), dest});
        else
            child.start(CHUNKED_CLI, {m_fake->link(), dest});
        QVERIFY(child.waitForStarted());
        const auto idle = [&] {
            return recordedBytes(partial) > 0 && recordedBytes(partial) == bytesSent(*m_fake, 0) && m_fake->held() > 0
                   && recordedPieces(partial).last().second == kBlobSize;
        };
        QTRY_VERIFY_WITH_TIMEOUT(idle() || child.state() == QProcess::NotRunning, kRunTimeoutMs);
        QVERIFY2(idle(), qPrintable(QString::fromLocal8Bit(child.readAll()) + QStringLiteral(" recorded %1, sent %2, held %3")
                                        .arg(recordedBytes(partial)).arg(bytesSent(*m_fake, 0)).arg(m_fake->held())));
        received = bytesSent(*m_fake, 0);
        const pid_t pid = pid_t(child.processId());
        QVERIFY(pid > 0);   // kill(0, …) would signal this test's own group
        QVERIFY(::kill(pid, kind == Stop::CtrlC ? SIGINT : SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, kRunTimeoutMs);
        const QString out = QString::fromLocal8Bit(child.readAll());
        if (kind == Stop::CtrlC)
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 130, qPrintable(out));
#endif
    } else {
        // The engine on a transfer worker, stopped as a user would, once a few pieces are in.
        chunkedtest::HookView view;
        download::DownloadFlags flags;
        std::atomic<qint64> lastReported{0};
        view.onBytes = [&](qint64 done, qint64) { lastReported = done; };
        download::startTransferWorker(
            [&] { download::chunksDownload(m_fake->link(), dest, {}, view, flags, quickPieces()); });
        QTRY_VERIFY_WITH_TIMEOUT(lastReported >= kBlobSize / 3, kRunTimeoutMs);
        if (kind == Stop::Pause)
            download::onPauseButtonClick(view, flags);
        else if (kind == Stop::Abort)
            download::onAbortButtonClick(view, flags);
        else
            download::stopAllTransfers();   // the window closes with the download running
        QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kRunTimeoutMs);
        // Every piece whose bytes were counted as received, and none other.
        received = lastReported;
        QVERIFY2(view.logText().contains(download::pausedText()) == (kind != Stop::WindowClosed), qPrintable(view.logText()));
    }

    const qint64 kept = recordedBytes(partial);
    const QByteArray record = fileBytes(partial + ".etag");
    qInfo("%s: kept %lld of the %lld bytes received", QTest::currentDataTag(), kept, received);
    QCOMPARE(kept, received);
    QVERIFY(recordedPieces(partial).size() > 1);   // pieces past the prefix, not the prefix alone
    QVERIFY(recordedBytesMatch(partial, m_blob));
    if (kind != Stop::Kill)   // a stop cuts off what lies past the last whole piece
        QCOMPARE(QFileInfo(partial).size(), recordedPieces(partial).last().second);
    QVERIFY(!QFile::exists(dest));

    // The next run asks only for what is missing, and completes the file.
    m_fake->plan = nullptr;
    const int before = m_fake->requests().size();
    chunkedtest::HookView again;
    download::DownloadFlags flags;
    download::startTransferWorker([&] { download::chunksDownload(m_fake->link(), dest, {}, again, flags, quickPieces()); });
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, kRunTimeoutMs);
    QVERIFY2(again.logText().contains("File integrity verified!"), qPrintable(again.logText()));
    QCOMPARE(fileBytes(dest), m_blob);
    qint64 asked = 0;
    for (int i = before; i < m_fake->requests().size(); ++i)
        asked += qMax<qint64>(0, m_fake->requests().at(i).last - m_fake->requests().at(i).first + 1);
    QStringList requests;
    for (int i = before; i < m_fake->requests().size(); ++i)
        requests << QStringLiteral("%1-%2").arg(m_fake->requests().at(i).first).arg(m_fake->requests().at(i).last);
    QVERIFY2(asked == kBlobSize - kept, qPrintable(QStringLiteral("asked for %1 bytes, not %2: %3; kept %4")
                                                       .arg(asked).arg(kBlobSize - kept).arg(requests.join(' '),
                                                            QString::fromLatin1(record))));
}

QTEST_GUILESS_MAIN(TestStops)
#include "tst_stops.moc"
