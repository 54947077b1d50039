// The pure parts of the chunked downloader: range arithmetic, the streamed file digest, the checks on
// the relative paths of a folder's blobs and the taking apart of folder links.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "download/builtin/chunkplan.h"
#include "download/builtin/filedigest.h"
#include "download/folder/folderlink.h"
#include "download/folder/relativepath.h"

using download::chunkRange;
using download::chunkSize;
using download::numChunks;

// Checks range arithmetic, file digests, relative-path checks and folder-link parsing against
// literal expectations or values computed independently in the test. Slots ending in _data fill a
// table of rows, and QtTest runs the slot of the same name once for each row, which reads its
// columns back with QFETCH. The digest tests build their files in a temporary directory of their
// own, so no state passes from one test to another. For a digest that follows a file, bytes must
// be in the file before advanceTo reports them, and finish or stop comes after the last report.
class TestChunkedParts : public QObject {
    Q_OBJECT
private slots:
    void ranges_data();
    void ranges();
    void digestStreamsFile();
    void digestFollowsGrowingFile();
    void digestReadsNothingPastWhatIsComplete();
    void digestLetsGoOfFileBeforeReturning();
    void relativePaths_data();
    void relativePaths();
    void folderLinks_data();
    void folderLinks();
};

// The expected counts are the remaining bytes divided by the range size, rounded up. Range ends
// are exclusive, so the end of one range is the start of the next.
void TestChunkedParts::ranges_data()
{
    QTest::addColumn<qint64>("blobSize");
    QTest::addColumn<qint64>("partial");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QList<qint64>>("bounds");   // start0, end0, start1, end1, ...

    QTest::newRow("one byte") << qint64(1) << qint64(0) << qint64(1) << QList<qint64>{0, 1};
    QTest::newRow("one byte over a range") << qint64(20971521) << qint64(0) << qint64(2)
                                           << QList<qint64>{0, 20971520, 20971520, 20971521};
    QTest::newRow("two whole ranges") << qint64(41943040) << qint64(0) << qint64(2)
                                      << QList<qint64>{0, 20971520, 20971520, 41943040};
    QTest::newRow("continued after one range") << qint64(50000000) << qint64(20971520) << qint64(2)
                                               << QList<qint64>{20971520, 41943040, 41943040, 50000000};
    // Ranges are laid out from the resume offset, not from multiples of the range size. The
    // 49999900 bytes left give two whole ranges of 20971520 and a last one of 8056860.
    QTest::newRow("continued mid-range") << qint64(50000000) << qint64(100) << qint64(3)
                                         << QList<qint64>{100, 20971620, 20971620, 41943140, 41943140, 50000000};
    QTest::newRow("partial == size") << qint64(50000000) << qint64(50000000) << qint64(0) << QList<qint64>{};
    // One byte too many still rounds up to 0, the same count as a finished file. Only an excess of
    // more than a whole range goes negative: in the next row 10 - 20971531 = -20971521, which
    // rounds up to -1.
    QTest::newRow("partial one byte longer") << qint64(50000000) << qint64(50000001) << qint64(0) << QList<qint64>{};
    QTest::newRow("partial a range longer") << qint64(10) << qint64(20971531) << qint64(-1) << QList<qint64>{};
    // Beyond 4 GiB: offsets must not wrap.
    QTest::newRow("6 GiB, last range") << qint64(6442450944) << qint64(6442450944 - 5) << qint64(1)
                                       << QList<qint64>{6442450939, 6442450944};
    // 6442450944 / 20971520 is 307.2, hence 308 ranges, the last one 4194304 bytes long. Only the
    // first is spelled out here; the walk in ranges() checks the others.
    QTest::newRow("6 GiB, whole") << qint64(6442450944) << qint64(0) << qint64(308)
                                  << QList<qint64>{0, 20971520};
}

void TestChunkedParts::ranges()
{
    QFETCH(qint64, blobSize);
    QFETCH(qint64, partial);
    QFETCH(qint64, count);
    QFETCH(QList<qint64>, bounds);

    QCOMPARE(numChunks(blobSize, partial), count);
    // Bounds come in pairs, so i / 2 is the range index. A row may list fewer pairs than it has
    // ranges.
    for (int i = 0; i + 1 < bounds.size(); i += 2) {
        const auto r = chunkRange(i / 2, blobSize, partial);
        QCOMPARE(r.start, bounds[i]);
        QCOMPARE(r.end, bounds[i + 1]);
    }
    // Every range of the run is non-empty, all but the last are whole, and together they cover
    // [partial, blobSize) without gaps.
    qint64 next = partial;
    // A count of 0 or -1 skips this loop, so rows with nothing left to fetch never ask for a
    // range.
    for (qint64 k = 0; k < count; ++k) {
        const auto r = chunkRange(k, blobSize, partial);
        QCOMPARE(r.start, next);
        QVERIFY(r.length() > 0);
        QVERIFY(r.length() == chunkSize || k == count - 1);
        next = r.end;
    }
    // Without ranges, next is still the partial size, which may lie beyond the blob size, so the
    // comparison only holds when something was left to fetch.
    if (count > 0)
        QCOMPARE(next, blobSize);
}

void TestChunkedParts::digestStreamsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The odd 17 bytes leave a short final read for any power-of-two buffer larger than one byte.
    // The shifted term in the pattern changes every 512 bytes, so neighbouring blocks differ and a
    // block read twice in place of its neighbour changes the digest.
    QByteArray data(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 9));
    QFile f(dir.filePath("blob.tmp"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
    f.close();

    const auto hex = download::md5HexOfFile(f.fileName());
    QVERIFY(hex.has_value());
    // The reference is hashed in one go from memory. toHex() gives lower-case digits and the
    // comparison is case-sensitive, so the streamed digest must be lower-case too.
    QCOMPARE(*hex, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    QCOMPARE(hex->size(), 32);

    QFile empty(dir.filePath("empty"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // A file without any bytes must still give a digest, not count as a read failure.
    QCOMPARE(*download::md5HexOfFile(empty.fileName()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));

    QString error;
    QVERIFY(!download::md5HexOfFile(dir.filePath("missing"), &error).has_value());
    QVERIFY(!error.isEmpty());
}

void TestChunkedParts::digestFollowsGrowingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("growing.tmp");
    QByteArray data(5 * 1024 * 1024 + 3, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 11));
    const qint64 prefix = 1234567;   // already there from an earlier run
    QFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));
    // The writer is buffered, so without flush() the bytes could still sit in this process,
    // invisible to a second handle on the file.
    QVERIFY(writer.write(data.left(prefix)) == prefix && writer.flush());

    {
        download::FollowingDigest digest(path);
        digest.advanceTo(prefix);
        // After the prefix, 4008316 bytes remain: four pieces of 1000000 and a last one of 8316.
        // That is why the position reported below uses piece.size() and not the step.
        for (qint64 at = prefix; at < data.size(); at += 1000000) {
            const QByteArray piece = data.mid(at, 1000000);
            QVERIFY(writer.write(piece) == piece.size() && writer.flush());
            digest.advanceTo(at + piece.size());
        }
        const auto hex = digest.finish(data.size());
        QVERIFY(hex.has_value());
        QCOMPARE(*hex, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    }
    {
        // Asked for more than the file holds: a failure, not a digest of what is there.
        download::FollowingDigest digest(path);
        // The object is new and finish() is its first call, so this also covers a digest that
        // never had an advance reported.
        QString error;
        QVERIFY(!digest.finish(data.size() + 10, &error).has_value());
        QVERIFY(!error.isEmpty());
    }
    {
        // Given up half way (a stopped download): ends without waiting for the rest.
        download::FollowingDigest digest(path);
        digest.advanceTo(data.size());
    }
}

void TestChunkedParts::digestReadsNothingPastWhatIsComplete()
{
    // Past the complete prefix the file already has its full length, but wrong bytes (pieces still to
    // come): the digest must never take them ahead of time, only what each advance reports.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("pieces.tmp");
    QByteArray data(210000, '\0');
    // Values run from 1 to 251 and are never 0, while resize() fills the file with zeros. Any byte
    // read too early therefore differs from the final one and spoils the digest.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(1 + i % 251);
    QFile writer(path);
    // Unbuffered writes reach the file at once, so no flush is needed before each advance. The
    // full length is set before the digest exists, so the end of the file cannot hold it back;
    // only the reported position can.
    QVERIFY(writer.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && writer.resize(data.size()));
    download::FollowingDigest digest(path);
    for (qint64 at = 0; at < data.size(); at += 3000) {
        QVERIFY(writer.seek(at) && writer.write(data.mid(at, 3000)) == qMin<qint64>(3000, data.size() - at));
        digest.advanceTo(qMin<qint64>(at + 3000, data.size()));
        QThread::usleep(300);   // lets the digest read what was reported before more is written
    }
    const auto hex = digest.finish(data.size());
    QVERIFY(hex.has_value());
    QCOMPARE(*hex, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
}

// Descriptors of this process open on `path` (Linux): none may be left when the file is to be renamed.
static int openHandlesOn(const QString &path)
{
    // The links under /proc show resolved paths, so a temporary directory reached through a
    // symlink would otherwise never match. The file must exist, as canonicalFilePath() is empty
    // for a missing one.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    // QDir::System is needed to list descriptors whose link target is no real path, such as pipes
    // and sockets.
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        n += fd.symLinkTarget() == target ? 1 : 0;
    return n;
}

void TestChunkedParts::digestLetsGoOfFileBeforeReturning()
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/fd")))
        QSKIP("needs /proc/self/fd to see open descriptors");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("done.tmp");
    const QByteArray data(3 * 1024 * 1024 + 5, 'v');
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    file.close();
    // Baseline: the test's own handle is closed, so any later count above 0 comes from the digest.
    QCOMPARE(openHandlesOn(path), 0);

    // The caller renames right after: the digest's own handle must be closed by then, every time.
    for (int round = 0; round < 20; ++round) {
        download::FollowingDigest digest(path);
        digest.advanceTo(data.size());
        QVERIFY(digest.finish(data.size()).has_value());
        // The digest is still in scope here, so finish() itself must have closed the handle;
        // leaving it to the destructor would fail.
        QCOMPARE(openHandlesOn(path), 0);
    }
    // Also when it is stopped without a result (the blob had no digest to compare with).
    for (int round = 0; round < 20; ++round) {
        download::FollowingDigest digest(path);
        digest.advanceTo(data.size());
        // Waits of 0, 1 and 2 ms in turn let stop() arrive at different stages of the reading.
        QTest::qWait(round % 3);
        digest.stop();
        QCOMPARE(openHandlesOn(path), 0);
    }
}

void TestChunkedParts::relativePaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << "a.txt" << true;
    QTest::newRow("nested") << "sub/deeper/c.bin" << true;
    // Only a whole component of one or two dots is refused; dots at the start or in the middle of
    // a longer name are allowed.
    QTest::newRow("dots inside names") << "..data/x..y/.hidden" << true;
    QTest::newRow("unicode and spaces") << QStringLiteral("Mess daten/\u00fcber 100%.csv") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("parent") << ".." << false;
    // Resolved, this is ../evil, one level above the target folder, although it starts with an
    // ordinary name.
    QTest::newRow("parent inside") << "a/../../evil" << false;
    QTest::newRow("parent at end") << "a/.." << false;
    QTest::newRow("current") << "a/./b" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("empty component") << "a//b" << false;
    QTest::newRow("trailing slash") << "a/" << false;
    // Windows takes backslashes as separators, so this climbs out of the folder there while being
    // a single file name on Linux. It is refused on every platform.
    QTest::newRow("backslash") << "a\\..\\..\\evil" << false;
    QTest::newRow("drive letter") << "C:/Windows/evil.dll" << false;
    // On Windows this means a file in the current directory of drive C, so a colon matters even
    // without a slash after it.
    QTest::newRow("drive relative") << "c:evil" << false;
    QTest::newRow("control character") << QStringLiteral("a\nb") << false;
    // Built from a QChar because a C string literal would end at the nul and leave an empty name,
    // which is a different case.
    QTest::newRow("nul") << QString(QChar(0)) + "x" << false;
}

void TestChunkedParts::relativePaths()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QString why;
    const auto result = download::safeRelativePath(name, &why);
    QCOMPARE(result.has_value(), safe);
    // An accepted name must come back unchanged, neither normalised nor percent-decoded; a refused
    // one must come with a reason.
    if (safe)
        QCOMPARE(*result, name);
    else
        QVERIFY(!why.isEmpty());
}

void TestChunkedParts::folderLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("blobUrl");   // of the blob "<prefix>x y.bin"

    QTest::newRow("container") << "https://acc.blob.core.windows.net/data?sv=1&sig=abc" << true << "data" << ""
                               << "https://acc.blob.core.windows.net/data/x%20y.bin?sv=1&sig=abc";
    // The slash already at the end of the link is kept once, not doubled.
    QTest::newRow("folder") << "https://acc.blob.core.windows.net/data/set/sub/?sv=1&sig=abc" << true << "data"
                            << "set/sub/" << "https://acc.blob.core.windows.net/data/set/sub/x%20y.bin?sv=1&sig=abc";
    // The prefix is held decoded and gains the missing final slash, while the blob URL is encoded
    // again: "my%20set" becomes "my set/" and then "my%20set/".
    QTest::newRow("encoded folder") << "https://acc.blob.core.windows.net/data/my%20set?sig=abc" << true << "data"
                                    << "my set/" << "https://acc.blob.core.windows.net/data/my%20set/x%20y.bin?sig=abc";
    // With an IP address as host, the account is the first path segment and the container the
    // second. The next row has only the account, so there is no container to list.
    QTest::newRow("path style") << "http://127.0.0.1:10000/devstoreaccount1/data/set?sig=abc" << true << "data"
                                << "set/" << "http://127.0.0.1:10000/devstoreaccount1/data/set/x%20y.bin?sig=abc";
    QTest::newRow("path style, account only") << "http://127.0.0.1:10000/devstoreaccount1?sig=abc" << false << ""
                                              << "" << "";
    QTest::newRow("account only") << "https://acc.blob.core.windows.net/?sig=abc" << false << "" << "" << "";
    QTest::newRow("not a link") << "data/set" << false << "" << "" << "";
}

void TestChunkedParts::folderLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, valid);
    QFETCH(QString, container);
    QFETCH(QString, prefix);
    QFETCH(QString, blobUrl);

    const auto folder = download::parseFolderLink(link);
    QCOMPARE(folder.has_value(), valid);
    // An invalid link leaves the optional empty, so nothing below may dereference it.
    if (!valid)
        return;
    QCOMPARE(folder->container, container);
    QCOMPARE(folder->folderPrefix, prefix);
    // blobLink() takes the full decoded name, prefix included, and carries the link's query over
    // to the blob URL.
    const auto blob = folder->blobLink(prefix + "x y.bin");
    // FullyEncoded is needed because the default form of toString() shows %20 as a plain space.
    QCOMPARE(blob.url.toString(QUrl::FullyEncoded), blobUrl);
    QCOMPARE(blob.blobName, prefix + "x y.bin");
    // Names that look like URL syntax stay part of the path.
    QVERIFY(folder->blobLink(prefix + "a#b?c%d").url.toString(QUrl::FullyEncoded).contains("a%23b%3Fc%25d?"));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. As the class
// with Q_OBJECT lives in a .cpp file, its generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestChunkedParts)
#include "tst_chunkedparts.moc"
