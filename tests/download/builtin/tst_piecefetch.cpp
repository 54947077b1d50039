// The chunked downloader's pieces against a fake Blob endpoint that decides how each range request is
// answered: pieces that finish out of order are written at their places while the recorded prefix is
// always complete, a failing piece is asked for again alone (from its first byte: its MD5 is that of the
// whole range), a piece whose bytes were changed on the way is fetched again, a piece that keeps
// failing ends the run with the prefix before it, a late piece holds no other up, a piece far slower
// than the rest is asked for again elsewhere, and Pause and Abort cancel the pieces in flight.
#include <memory>
#include <QTemporaryDir>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "common/fakeenvironment.h"
#include "common/testenv.h"
#include "download/builtin/blobtofile.h"
#include "download/builtin/chunkedcontrols.h"
#include "download/engines.h"
#include "download/partial/filewrite.h"
#include "download/request.h"
#include "download/transfers.h"
#include "piecefake.h"

using chunkedtest::fileBytes;
using chunkedtest::testBytes;
using download::Button;

namespace {

constexpr qint64 kPiece = 64 * 1024;
constexpr qint64 kWindow = 8 * kPiece;
const qint64 kBlobSize = 20 * kPiece + 123;   // 21 pieces, the last one short

download::FetchTuning smallPieces()
{
    download::FetchTuning t;
    t.connections = 4;
    t.pieceSize = kPiece;
    t.aheadBytes = kWindow;
    t.stopCheckMs = 20;
    // Only the tests of slow pieces let a piece be asked for twice: on a busy machine a request that
    // waits a second for its turn would otherwise be, and the tests that count requests would see it.
    t.slowAfterMs = 60 * 1000;
    return t;
}

// Checks, whenever bytes arrive, that the prefix the partial file's record holds is complete (the
// file's first bytes are the blob's), never shrinks, and that the bytes counted are at least as many.
class PrefixView : public chunkedtest::HookView {
public:
    QString partialPath;
    QByteArray blob;
    qint64 last = -1;
    qint64 countedBeforePrefix = 0;   // the most bytes counted while nothing was complete from the start
    bool prefixHeld = true;
    void reportBytes(qint64 done, qint64 total) override
    {
        HookView::reportBytes(done, total);
        const qint64 prefix = qMax<qint64>(0, chunkedtest::recordedPrefix(partialPath));
        prefixHeld = prefixHeld && prefix >= last && done >= prefix && fileBytes(partialPath).left(prefix) == blob.left(prefix);
        last = prefix;
        if (prefix == 0)
            countedBeforePrefix = qMax(countedBeforePrefix, done);
    }
};

} // namespace

class TestPieceFetch : public QObject {
    Q_OBJECT
private slots:
    void init();
    void outOfOrderPiecesAreAppendedInOrder();
    void failingPieceIsAskedForAgainAlone_data();
    void failingPieceIsAskedForAgainAlone();
    void pieceThatKeepsFailingEndsWithThePrefixBeforeIt();
    void escapesOfTheLinkStayInTheFailure();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void newFileAndItsNameAreSyncedInTheirFolder();
    void latePieceHoldsNoOtherUp();
    void slowPieceIsAskedForAgainElsewhere_data();
    void slowPieceIsAskedForAgainElsewhere();
    void everyRangeIsCheckedWhole();
    void changedBytesAreFetchedAgain_data();
    void changedBytesAreFetchedAgain();
    void completePieceWhoseAnswerDoesNotEndHoldsNothingUp();
    void answerOfAnotherVersionEndsTheRun();
    void verificationKeepsTheFirstContentMd5();
    void checkedLinkIsNotAskedForAgain();
    void growingCountUsesConnectionsOpenedAhead();
    void stopCancelsPiecesInFlight_data();
    void stopCancelsPiecesInFlight();

private:
    void run() { download::chunksDownload(m_fake->link(), m_dest, {}, *m_view, *m_flags, smallPieces()); }

    QByteArray m_blob;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PieceFake> m_fake;
    std::unique_ptr<PrefixView> m_view;
    std::unique_ptr<download::DownloadFlags> m_flags;
    QString m_dest;
};

void TestPieceFetch::init()
{
    testsupport::useQuickRetries();
    m_blob = testBytes(kBlobSize, 41);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dest = m_dir->filePath("piece test.bin");
    m_fake = std::make_unique<PieceFake>(m_blob);
    QVERIFY(m_fake->listen());
    m_view = std::make_unique<PrefixView>();
    m_view->partialPath = m_dest + ".tmp";
    m_view->blob = m_blob;
    m_flags = std::make_unique<download::DownloadFlags>();
    m_view->appendLog("Downloading...\n");
    m_view->setButtonEnabled(Button::Download, false);
}

void TestPieceFetch::outOfOrderPiecesAreAppendedInOrder()
{
    // The first piece comes last; every other answers at once.
    m_fake->plan = [](const PieceFake::Request &r) {
        PieceFake::Plan p;
        p.delayMs = r.first == 0 ? 400 : 0;
        return p;
    };

    run();

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->prefixHeld);
    QVERIFY(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"));
    QCOMPARE(m_view->eventList().filter("progress:"), QStringList({"progress:0/1", "progress:1/1"}));
    // While the first piece was held back, others were fetched; each piece was asked for once.
    qint64 firstAt = -1;
    for (const PieceFake::Request &r : m_fake->requests())
        firstAt = r.first == 0 ? r.atMs : firstAt;
    int early = 0;
    for (const PieceFake::Request &r : m_fake->requests()) {
        early += r.first > 0 && r.atMs < firstAt + 400 ? 1 : 0;
        QCOMPARE(r.attempt, 1);
    }
    QVERIFY2(early >= 3, qPrintable(QString::number(early)));
    QVERIFY(m_view->warnings().isEmpty());
}

void TestPieceFetch::failingPieceIsAskedForAgainAlone_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("cutAfter");
    QTest::newRow("503") << 3 << 503 << qint64(-1);
    QTest::newRow("connection closed half way") << 3 << 206 << qint64(10000);
    QTest::newRow("500 on the first piece") << 0 << 500 << qint64(-1);
}

void TestPieceFetch::failingPieceIsAskedForAgainAlone()
{
    QFETCH(int, index);
    QFETCH(int, status);
    QFETCH(qint64, cutAfter);
    qint64 failing = -1;
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.index == index) {
            failing = r.first;
            p.status = status;
            p.cutAfter = cutAfter;
        }
        return p;
    };

    run();

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->prefixHeld);
    QVERIFY(m_view->warnings().isEmpty());
    QVERIFY(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"));
    // Only that request was made again, for its whole range (what had arrived was never checked).
    Q_UNUSED(cutAfter);
    const qint64 resumedAt = failing;
    int again = 0;
    for (const PieceFake::Request &r : m_fake->requests()) {
        if (r.attempt > 1 || (r.first == resumedAt && r.index > index)) {
            ++again;
            QCOMPARE(r.first, resumedAt);
        }
    }
    QCOMPARE(again, 1);
}

void TestPieceFetch::pieceThatKeepsFailingEndsWithThePrefixBeforeIt()
{
    qint64 failing = -1;
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.index == 5)
            failing = r.first;
        if (r.first == failing)
            p.status = 403;   // final at once
        return p;
    };

    run();

    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("File Download Error|Unknown error downloading file "), qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains("403") && warnings.first().contains("TestRefusal"), qPrintable(warnings.first()));
    QVERIFY2(!warnings.first().contains("sig=fake"), qPrintable(warnings.first()));
    // What lies before it is complete; the pieces after it that came whole are kept beside it.
    QVERIFY(failing > 0);
    QCOMPARE(chunkedtest::recordedPrefix(m_dest + ".tmp"), failing);
    QVERIFY(testsupport::recordedBytesMatch(m_dest + ".tmp", m_blob));
    for (const auto &piece : testsupport::recordedPieces(m_dest + ".tmp"))
        QVERIFY(piece.second <= failing || piece.first > failing);
    QVERIFY(!QFile::exists(m_dest));
    QCOMPARE(m_fake->attemptsAt(failing), 1);
    QVERIFY(m_view->logText().endsWith(download::continuesLaterText()));
    QVERIFY(!m_view->logText().contains("Download Complete!"));
    QCOMPARE(m_view->buttonRow(), QStringList());
    QVERIFY(m_view->isEnabled(Button::Download));
}

void TestPieceFetch::escapesOfTheLinkStayInTheFailure()
{
    m_fake->plan = [](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.first > 0)
            p.status = 403;
        return p;
    };
    const QString link = m_fake->link().replace("piece%20test.bin", "da%0Ata%2Ff64.bin");
    download::chunksDownload(link, m_dest, {}, *m_view, *m_flags, smallPieces());

    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QRegularExpression("/data/sets/da%0Ata%2Ff64\\.bin \\(bytes \\d+ to \\d+\\) failed: HTTP 403")),
             qPrintable(warnings.first()));
}

void TestPieceFetch::plantedLinkIsNotFollowed_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("partial file") << ".tmp";
    QTest::newRow("its record") << ".tmp.etag";
}

// A neighbour's link in place of the partial file or its record would have the download "continue" in
// another file and write into it.
void TestPieceFetch::plantedLinkIsNotFollowed()
{
    QFETCH(QString, planted);
    const QString victim = m_dir->filePath("victim");
    const QByteArray before = m_blob.left(1000) + "someone else's";
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    QVERIFY(QFile::link(victim, m_dest + planted));
    run();

    QCOMPARE(fileBytes(victim), before);
    QVERIFY(QFileInfo(m_dest + planted).isSymLink());
    QVERIFY(!QFile::exists(m_dest));
    QCOMPARE(m_fake->requests().size(), 0);
    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(m_dest + planted + " is a symbolic link"), qPrintable(warnings.first()));
}

// The partial file's (and record's) new entries are synced in their folder before pieces are written,
// and the final name after the rename.
void TestPieceFetch::newFileAndItsNameAreSyncedInTheirFolder()
{
    QStringList syncs;
    download::setFolderSyncWatcher([&](const QString &folder) {
        syncs << folder + (QFile::exists(m_dest) ? " renamed" : QFile::exists(m_dest + ".tmp") ? " created" : " empty");
    });
    run();
    download::setFolderSyncWatcher({});
    QCOMPARE(fileBytes(m_dest), m_blob);
    const QString folder = QFileInfo(m_dest).absolutePath();
    QCOMPARE(syncs, (QStringList{folder + " created", folder + " renamed"}));
}

void TestPieceFetch::latePieceHoldsNoOtherUp()
{
    // The first piece's first answer comes far later than the stall timeout; every other piece is
    // fetched and written meanwhile, none of them waits for it or is taken for a stalled one.
    testsupport::useQuickRetries(3, std::chrono::milliseconds(2000));
    m_fake->plan = [](const PieceFake::Request &r) {
        PieceFake::Plan p;
        p.delayMs = r.first == 0 && r.attempt == 1 ? 6000 : 0;
        return p;
    };
    download::FetchTuning tuning = smallPieces();
    tuning.aheadBytes = kBlobSize;

    download::chunksDownload(m_fake->link(), m_dest, {}, *m_view, *m_flags, tuning);

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->prefixHeld);
    QVERIFY(m_view->warnings().isEmpty());
    // The byte count told the truth meanwhile: the other pieces' bytes counted before the first came.
    QVERIFY2(m_view->countedBeforePrefix > 2 * kPiece, qPrintable(QString::number(m_view->countedBeforePrefix)));
    // Only the piece that brought nothing was asked for again.
    QCOMPARE(m_fake->attemptsAt(0), 2);
    for (const PieceFake::Request &r : m_fake->requests()) {
        if (r.first != 0)
            QCOMPARE(r.attempt, 1);
    }
}

void TestPieceFetch::slowPieceIsAskedForAgainElsewhere_data()
{
    QTest::addColumn<qint64>("slowLast");   // the last byte of the slow piece's range
    QTest::addColumn<bool>("silent");       // its answer never begins (else it trickles)
    QTest::newRow("the piece the prefix waits for") << kPiece - 1 << false;
    QTest::newRow("one of the last pieces") << 20 * kPiece - 1 << false;
    // Nothing is asked for after it, so no request sent later streams: once the others are in and the
    // link is idle, it is judged like any other.
    QTest::newRow("the last piece, silent") << kBlobSize - 1 << true;
}

void TestPieceFetch::slowPieceIsAskedForAgainElsewhere()
{
    // One piece trickles (10 KiB/s, while the others come at once), or its answer never begins: it is
    // asked for again on another connection, whole (its MD5 is that of the range), and that request
    // brings it; nothing else is asked for twice.
    QFETCH(qint64, slowLast);
    QFETCH(bool, silent);
    qint64 slowFirst = -1;
    qint64 slowEnd = -1;
    int heldWhenAskedAgain = -1;
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.last == slowLast && slowFirst < 0) {
            slowFirst = r.first;
            slowEnd = r.last + 1;
            p.trickle = silent ? 0 : 512;
            p.hold = silent;
        } else if (silent && r.first == slowFirst) {
            heldWhenAskedAgain = m_fake->held();
        }
        return p;
    };

    // A stall gives a request up after a minute here: the silent piece must be asked for again long
    // before that (it is, after about a second), not once the stall has given it up.
    constexpr int kStallMs = 60 * 1000;
    testsupport::useQuickRetries(3, std::chrono::milliseconds(kStallMs));
    download::FetchTuning tuning = smallPieces();
    tuning.slowAfterMs = download::FetchTuning().slowAfterMs;
    QElapsedTimer clock;
    clock.start();
    download::chunksDownload(m_fake->link(), m_dest, {}, *m_view, *m_flags, tuning);

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->warnings().isEmpty());
    if (silent) {
        QCOMPARE(m_fake->attemptsAt(slowFirst), 2);
        QCOMPARE(heldWhenAskedAgain, 1);
        QVERIFY2(clock.elapsed() < kStallMs / 2, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        return;
    }
    QVERIFY(m_view->prefixHeld);
    QCOMPARE(m_fake->attemptsAt(slowFirst), 2);
    for (const PieceFake::Request &r : m_fake->requests()) {
        if (r.first == slowFirst)
            QCOMPARE(r.last, slowEnd - 1);
        else
            QCOMPARE(r.attempt, 1);
    }
}

void TestPieceFetch::everyRangeIsCheckedWhole()
{
    // Pieces asked to be larger than the service sends an MD5 for are cut to 4 MiB; every request asks for
    // its range's MD5, and none begins inside another's range (a range split after it was asked for
    // could not be checked), even while the last slow piece leaves connections idle.
    m_blob = testBytes(9 * 1024 * 1024 + 77, 43);
    m_fake = std::make_unique<PieceFake>(m_blob);
    QVERIFY(m_fake->listen());
    m_view->blob = m_blob;
    m_fake->plan = [](const PieceFake::Request &r) {
        PieceFake::Plan p;
        p.trickle = r.index == 1 ? 128 * 1024 : 0;   // 2.5 MiB/s for the second piece, the rest at once
        return p;
    };
    download::FetchTuning t;
    t.connections = 4;
    t.startConnections = 4;
    t.pieceSize = 20 * 1024 * 1024;
    t.stopCheckMs = 20;
    t.slowAfterMs = 60 * 1000;

    download::chunksDownload(m_fake->link(), m_dest, {}, *m_view, *m_flags, t);

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->logText().contains("File integrity verified!\n"));
    const QList<PieceFake::Request> &asked = m_fake->requests();
    for (int i = 0; i < asked.size(); ++i) {
        QVERIFY(asked[i].rangeMd5);
        QVERIFY2(asked[i].last - asked[i].first + 1 <= 4 * 1024 * 1024, qPrintable(QString::number(asked[i].first)));
        for (int j = 0; j < i; ++j)
            QVERIFY(!(asked[i].first > asked[j].first && asked[i].first <= asked[j].last));
    }
}

void TestPieceFetch::changedBytesAreFetchedAgain_data()
{
    QTest::addColumn<int>("changedAnswers");   // answers of the piece whose bytes are changed on the way
    QTest::addColumn<bool>("completes");
    QTest::newRow("once: fetched again") << 1 << true;
    QTest::newRow("twice: fetched again twice") << 2 << true;
    QTest::newRow("every time: the run ends at it") << 99 << false;
}

void TestPieceFetch::changedBytesAreFetchedAgain()
{
    // One byte of one piece's body is changed on the way, its length kept: the range's MD5 catches it.
    QFETCH(int, changedAnswers);
    QFETCH(bool, completes);
    qint64 changed = -1;
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.index == 5)
            changed = r.first;
        if (r.first == changed && r.attempt <= changedAnswers)
            p.flipAt = 1000;
        return p;
    };

    run();

    QVERIFY(changed > 0);
    QVERIFY(m_view->prefixHeld);
    if (completes) {
        QCOMPARE(fileBytes(m_dest), m_blob);
        QVERIFY(m_view->warnings().isEmpty());
        QVERIFY(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"));
        QCOMPARE(m_fake->attemptsAt(changed), changedAnswers + 1);
        return;
    }
    // Three answers in all, then a failure that names the range; what lies before it is kept.
    QCOMPARE(m_fake->attemptsAt(changed), 3);
    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    const QString range = QStringLiteral("bytes %1 to %2").arg(changed).arg(changed + kPiece - 1);
    QVERIFY2(warnings.first().contains(range) && warnings.first().contains("did not match the MD5"),
             qPrintable(warnings.first()));
    QVERIFY(!QFile::exists(m_dest));
    // The pieces after it that came whole are kept beside the prefix before it.
    const QString partial = m_dest + ".tmp";
    QCOMPARE(chunkedtest::recordedPrefix(partial), changed);
    QVERIFY(testsupport::recordedBytesMatch(partial, m_blob));
    QVERIFY(testsupport::recordedPieces(partial).last().first > changed);
    QVERIFY(!m_view->logText().contains("Download Complete!"));
}

void TestPieceFetch::completePieceWhoseAnswerDoesNotEndHoldsNothingUp()
{
    // A piece's bytes all come, but its answer claims one more and its connection stays open: the
    // piece is done with its bytes, and not asked for again.
    qint64 open = -1;
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.index == 2) {
            open = r.first;
            p.neverEnds = true;
        }
        return p;
    };

    run();

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->warnings().isEmpty());
    QVERIFY(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"));
    QCOMPARE(m_fake->attemptsAt(open), 1);
    QCOMPARE(m_fake->requests().size(), 21);
}

void TestPieceFetch::answerOfAnotherVersionEndsTheRun()
{
    // A service that ignores If-Match answers one range from another version: its bytes are not
    // written, it is not asked for again, and the partial file keeps the prefix before it (and the
    // pieces after it that came whole).
    qint64 other = -1;
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        if (r.first == 4 * kPiece) {
            other = r.first;
            p.etag = "\"0x8D0000000000002\"";
        }
        return p;
    };

    run();

    const QStringList warnings = m_view->warnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("File Download Error|Unknown error downloading file "), qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains("changed while it was being downloaded"), qPrintable(warnings.first()));
    QVERIFY(other > 0);
    QCOMPARE(chunkedtest::recordedPrefix(m_dest + ".tmp"), other);
    QVERIFY(testsupport::recordedBytesMatch(m_dest + ".tmp", m_blob));
    for (const auto &piece : testsupport::recordedPieces(m_dest + ".tmp"))
        QVERIFY(piece.second <= other || piece.first > other);
    QCOMPARE(m_fake->attemptsAt(other), 1);
    QVERIFY(!QFile::exists(m_dest));
    QVERIFY(!m_view->logText().contains("Download Complete!"));
}

void TestPieceFetch::verificationKeepsTheFirstContentMd5()
{
    // The properties asked for again at the end are refused: the Content-MD5 of the first ones, of the
    // version every range came from, verifies the file.
    m_fake->propertiesStatus = [](int n) { return n == 0 ? 200 : 403; };

    run();

    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY2(m_view->logText().contains("File integrity verified!\nDownload Complete!\n"), qPrintable(m_view->logText()));
    QVERIFY(!m_view->logText().contains("not present"));
    QVERIFY(m_view->warnings().isEmpty());
}

void TestPieceFetch::checkedLinkIsNotAskedForAgain()
{
    // The link was checked just before (as the command line does): neither the request nor the
    // transfer asks for its properties again at the start. The properties for the verification are
    // asked for while the last piece still comes in: here that piece is held until they have been.
    struct CheckedEnvironment : FakeEnvironment {
        std::optional<storage::BlobProperties> checked;
        std::optional<storage::BlobProperties> checkedProperties(const QString &link) override
        {
            return link == entry ? checked : std::nullopt;
        }
    } env;
    env.entry = m_fake->link();
    env.fileAnswer = m_dest;
    env.checked = storage::BlobProperties{kBlobSize, QCryptographicHash::hash(m_blob, QCryptographicHash::Md5),
                                          PieceFake::blobEtag(), {}};
    m_fake->plan = [](const PieceFake::Request &r) {
        PieceFake::Plan p;
        p.hold = r.last == kBlobSize - 1;
        return p;
    };
    bool heldUntilAsked = false;
    QTimer release;
    connect(&release, &QTimer::timeout, this, [&] {
        if (m_fake->held() > 0 && m_fake->heads() > 0) {
            heldUntilAsked = true;
            m_fake->releaseHeld();
        }
    });
    release.start(10);

    download::onDownloadButtonClick(env, *m_view, *m_view, *m_flags, [] {
        download::TransferOptions options;
        options.useAzcopy = false;
        return options;
    }());
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 120000);

    QVERIFY2(m_view->logText().endsWith("File integrity verified!\nDownload Complete!\n"), qPrintable(m_view->logText()));
    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(heldUntilAsked);
    QCOMPARE(m_fake->heads(), 1);
}

void TestPieceFetch::growingCountUsesConnectionsOpenedAhead()
{
    // Two requests to start with, up to eight, every answer trickling so that the count grows. The
    // connections the grown count takes are opened ahead, and its requests go on them: no lane opens a
    // second connection. Two more carry the properties calls, the first and the closing one.
    m_fake->plan = [](const PieceFake::Request &) {
        PieceFake::Plan p;
        p.trickle = 8 * 1024;
        return p;
    };
    download::FetchTuning tuning = smallPieces();
    tuning.connections = 8;
    tuning.startConnections = 2;
    tuning.aheadBytes = kBlobSize;

    download::chunksDownload(m_fake->link(), m_dest, {}, *m_view, *m_flags, tuning);

    QCOMPARE(fileBytes(m_dest), m_blob);
    QSet<int> carried;
    for (const PieceFake::Request &r : m_fake->requests())
        carried.insert(r.connection);
    QVERIFY2(carried.size() > 2, qPrintable(QString::number(carried.size())));
    QVERIFY2(m_fake->connections() <= tuning.connections + 2,
             qPrintable(QStringLiteral("%1 connections").arg(m_fake->connections())));
}

void TestPieceFetch::stopCancelsPiecesInFlight_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("pause") << false;
    QTest::newRow("abort") << true;
}

void TestPieceFetch::stopCancelsPiecesInFlight()
{
    QFETCH(bool, abort);
    // The first two requests are answered; every later one is held and would never be. The button is
    // pressed when the second held request has come in.
    m_fake->plan = [&](const PieceFake::Request &r) {
        PieceFake::Plan p;
        p.hold = r.index >= 2;
        if (r.index == 3)
            abort ? download::onAbortButtonClick(*m_view, *m_flags) : download::onPauseButtonClick(*m_view, *m_flags);
        return p;
    };

    run();

    // The held pieces were dropped; the two that came are kept, each where it belongs, and nothing past
    // the last of them.
    const QString partial = m_dest + ".tmp";
    const qint64 kept = chunkedtest::recordedPrefix(partial);
    QCOMPARE(testsupport::recordedBytes(partial), 2 * kPiece);
    QVERIFY(testsupport::recordedBytesMatch(partial, m_blob));
    QCOMPARE(fileBytes(partial).size(), testsupport::recordedPieces(partial).last().second);
    QVERIFY(!QFile::exists(m_dest));
    QVERIFY(m_fake->held() > 0);
    QTRY_COMPARE(m_fake->abandoned(), m_fake->held());
    QVERIFY(m_view->logText().endsWith("0/1" + download::pausedText()));
    QCOMPARE(m_flags->global_pause.load(), 0);
    QCOMPARE(m_flags->global_abort.load(), 0);
    QCOMPARE(m_flags->saveDirectoryResume(), m_dest);
    if (abort) {
        QCOMPARE(m_view->buttonRow(), QStringList());
        QVERIFY(m_view->isEnabled(Button::Download));
    } else {
        QCOMPARE(m_view->buttonRow(), QStringList({"Abort", "Resume"}));
        QVERIFY(!m_view->isEnabled(Button::Download));
    }

    // The next run continues from the prefix.
    m_fake->plan = nullptr;
    m_view->onBytes = nullptr;
    m_view->clearLog();
    run();
    QCOMPARE(fileBytes(m_dest), m_blob);
    QVERIFY(m_view->logText().contains(QStringLiteral("Resuming Download at %1 bytes").arg(kept)));
    QVERIFY(m_view->logText().contains("File integrity verified!"));
}

QTEST_GUILESS_MAIN(TestPieceFetch)
#include "tst_piecefetch.moc"
