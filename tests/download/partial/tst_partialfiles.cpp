// Partial files on their own: the names a folder download gives them (never the name of another blob
// of the folder, of another file's partial file or of its record), also while the listing is still
// coming in, and the record that locks a partial file and says which version of the blob it holds.
#include <algorithm>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QSet>
#include <QtTest>

#include "common/chunkedtestkit.h"
#include "download/folder/folderfiles.h"
#include "download/folder/namehashes.h"
#include "download/partial/partialrecord.h"
#include "download/folder/relativepath.h"

using download::PartialRecord;

namespace {

// A base folder whose own name has capitals and a non-ASCII letter: only the names under it count.
const QString kBase = QStringLiteral("/Save/D\u00e9/");
const QString kKelvin = QStringLiteral("\u212a");
const QString kLongS = QStringLiteral("\u017f");

// A listing (names under the folder, in order) through the streaming namer.
struct Streamed {
    QStringList taken;                 // destinations, in order
    QStringList refused;               // names
    QHash<QString, QString> partials;  // destination -> partial file
    QHash<QString, int> namedAfter;    // destination -> names added when it was named (the count + 1: at the end)
};

Streamed streamNames(const QStringList &names, size_t mostWaiting = download::PartialNamer::kMostWaiting)
{
    Streamed out;
    download::PartialNamer namer(mostWaiting);
    QStringList waiting;
    auto take = [&](const QStringList &named, int after) {
        for (const QString &partial : named) {
            const QString destination = waiting.takeFirst();
            out.partials.insert(destination, partial);
            out.namedAfter.insert(destination, after);
        }
    };
    for (int i = 0; i < names.size(); ++i) {
        QString why;
        const QStringList named = namer.add(names[i], kBase + names[i], &why);
        if (why.isEmpty()) {
            out.taken << kBase + names[i];
            waiting << kBase + names[i];
        } else {
            out.refused << names[i];
        }
        take(named, i + 1);
    }
    take(namer.end(), int(names.size()) + 1);
    return out;
}

bool holdsFoldingToAscii(const QString &name)
{
    return name.contains(kKelvin) || name.contains(kLongS);
}

} // namespace

class TestPartialFiles : public QObject {
    Q_OBJECT
private slots:
    void partialNames_data();
    void partialNames();
    void partialNamesWhileListing_data();
    void partialNamesWhileListing();
    void partialNamesWhileListingMatchTheWholeListing();
    void partialNamesWaitWithinTheirBound();
    void nameKeysDifferForNamesThatDiffer();
    void recordLocksAndLeavesWithThePartialFile();
    void recordDecidesWhatIsContinued_data();
    void recordDecidesWhatIsContinued();
    void resumeStartsAtTheRecordedPrefix_data();
    void resumeStartsAtTheRecordedPrefix();
    void resumeKeepsRecordedPieces_data();
    void resumeKeepsRecordedPieces();
};

void TestPartialFiles::partialNames_data()
{
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QStringList>("partials");
    QTest::newRow("no clash") << QStringList{"d/a", "d/b"} << QStringList{"d/a.tmp", "d/b.tmp"};
    QTest::newRow("a blob named like a partial file")
        << QStringList{"d/x", "d/x.tmp"} << QStringList{"d/x.tmp.tmp", "d/x.tmp.tmp.tmp"};
    QTest::newRow("a blob named like a record") << QStringList{"d/x", "d/x.tmp.etag"} << QStringList{"d/x.tmp.tmp", "d/x.tmp.etag.tmp"};
    QTest::newRow("names that differ in case only") << QStringList{"d/X", "d/x.TMP"} << QStringList{"d/X.tmp.tmp", "d/x.TMP.tmp.tmp"};
    QTest::newRow("other folders do not clash") << QStringList{"d/x", "e/x.tmp"} << QStringList{"d/x.tmp", "e/x.tmp.tmp"};
}

void TestPartialFiles::partialNames()
{
    QFETCH(QStringList, destinations);
    QFETCH(QStringList, partials);
    const QHash<QString, QString> got = download::partialPaths(destinations);
    QStringList inOrder;
    for (const QString &d : destinations)
        inOrder << got.value(d);
    QCOMPARE(inOrder, partials);
}

void TestPartialFiles::partialNamesWhileListing_data()
{
    QTest::addColumn<QStringList>("names");      // in the service's order
    QTest::addColumn<QStringList>("partials");   // of the names taken, under the base
    QTest::addColumn<QList<int>>("namedAfter");  // names seen when each was named; names + 1: at the end
    QTest::addColumn<QStringList>("refused");
    QTest::newRow("a later name settles an earlier one")
        << QStringList{"a", "b", "c"} << QStringList{"a.tmp", "b.tmp", "c.tmp"} << QList<int>{2, 3, 4} << QStringList();
    QTest::newRow("a name like a partial file")
        << QStringList{"x", "x.tmp", "y"} << QStringList{"x.tmp.tmp", "x.tmp.tmp.tmp", "y.tmp"} << QList<int>{3, 3, 4}
        << QStringList();
    QTest::newRow("names like a record, in capitals")
        << QStringList{"X", "X.TMP", "x.tmp.etag"} << QStringList{"X.tmp.tmp", "X.TMP.tmp.tmp", "x.tmp.etag.tmp"}
        << QList<int>{4, 4, 4} << QStringList();
    QTest::newRow("capitals sort first, and wait for the lower-case names")
        << QStringList{"A", "a.tmp", "b"} << QStringList{"A.tmp.tmp", "a.tmp.tmp.tmp", "b.tmp"} << QList<int>{3, 3, 4}
        << QStringList();
    QTest::newRow("in a folder")
        << QStringList{"a/x", "a/x.tmp", "a/y", "b"} << QStringList{"a/x.tmp.tmp", "a/x.tmp.tmp.tmp", "a/y.tmp", "b.tmp"}
        << QList<int>{3, 3, 4, 5} << QStringList();
    QTest::newRow("a longer name in between is no bound")
        << QStringList{"x", "xa", "xb.tmp", "y"} << QStringList{"x.tmp", "xa.tmp", "xb.tmp.tmp", "y.tmp"}
        << QList<int>{4, 4, 4, 5} << QStringList();
    QTest::newRow("a non-ASCII name waits for the end, and so does what follows it")
        << QStringList{"b", "\u00e9", "\u00c9.tmp"} << QStringList{"b.tmp", "\u00e9.tmp.tmp", "\u00c9.tmp.tmp.tmp"}
        << QList<int>{2, 4, 4} << QStringList();
    // Y WITH DIAERESIS: the capital sorts after the small letter, and after names greater than it.
    QTest::newRow("a non-ASCII capital can come late")
        << QStringList{"\u00ff", "\u0100", "\u0178.tmp"} << QStringList{"\u00ff.tmp.tmp", "\u0100.tmp", "\u0178.tmp.tmp.tmp"}
        << QList<int>{4, 4, 4} << QStringList();
    QTest::newRow("the same name twice has one partial file")
        << QStringList{"x", "x", "y"} << QStringList{"x.tmp", "x.tmp", "y.tmp"} << QList<int>{3, 3, 4} << QStringList();
    QTest::newRow("a late LONG S name on a partial file is refused")
        << QStringList{"s", "t", kLongS + ".tmp", kLongS + ".tmp2"} << QStringList{"s.tmp", "t.tmp", kLongS + ".tmp2.tmp"}
        << QList<int>{2, 4, 5} << QStringList{kLongS + ".tmp"};
    QTest::newRow("a late KELVIN SIGN name on a record is refused")
        << QStringList{"k", "m", kKelvin + ".TMP.ETAG"} << QStringList{"k.tmp", "m.tmp"} << QList<int>{2, 4}
        << QStringList{kKelvin + ".TMP.ETAG"};
}

void TestPartialFiles::partialNamesWhileListing()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, partials);
    QFETCH(QList<int>, namedAfter);
    QFETCH(QStringList, refused);
    const Streamed got = streamNames(names);
    QStringList gotPartials;
    QList<int> gotAfter;
    for (const QString &destination : got.taken) {
        gotPartials << got.partials.value(destination).mid(kBase.size());
        gotAfter << got.namedAfter.value(destination);
    }
    QCOMPARE(gotPartials, partials);
    QCOMPARE(gotAfter, namedAfter);
    QCOMPARE(got.refused, refused);
}

// Random folders over a few letters that fold into each other, in the service's order: the names given
// while listing are those given for the whole listing; no name is given while a name that begins with
// it (case aside) can still come; only names with the two letters that fold to ASCII are refused.
void TestPartialFiles::partialNamesWhileListingMatchTheWholeListing()
{
    const QStringList letters{"x", "X", ".", "t", "m", "p", "/", "\u00e9", "\u00c9", "\u00ff", "\u0178", "s", kLongS, "k", kKelvin};
    QRandomGenerator random(20261215);
    for (int round = 0; round < 3000; ++round) {
        QStringList names;
        download::FolderNames claimed;
        const int count = random.bounded(1, 12);
        for (int i = 0; i < count; ++i) {
            QString name;
            const int length = random.bounded(1, 8);
            for (int j = 0; j < length; ++j)
                name += letters[random.bounded(int(letters.size()))];
            // A random name often has ".tmp" in it only by luck: give it one now and then.
            if (random.bounded(3) == 0)
                name += random.bounded(2) ? ".tmp" : ".TMP.etag";
            if (!names.contains(name) && claimed.claim(name).isEmpty())
                names << name;
        }
        std::sort(names.begin(), names.end());
        const Streamed got = streamNames(names);

        const QHash<QString, QString> whole = download::partialPaths(got.taken);
        const QString context = names.join(QLatin1Char('|'));
        QCOMPARE(got.partials.size(), whole.size());
        for (const QString &destination : got.taken)
            QVERIFY2(got.partials.value(destination) == whole.value(destination), qPrintable(context));
        for (const QString &name : got.refused)
            QVERIFY2(holdsFoldingToAscii(name), qPrintable(context));
        for (const QString &destination : got.taken) {
            const QString folded = destination.mid(kBase.size()).toCaseFolded();
            for (int later = got.namedAfter.value(destination); later < names.size(); ++later) {
                QVERIFY2(holdsFoldingToAscii(names[later]) || !names[later].toCaseFolded().startsWith(folded),
                         qPrintable(context + " named early: " + destination));
            }
        }
    }
}

// Names that cannot be settled early do not pile up for the whole listing: past the bound the oldest is
// named, and a later name on its partial file is refused rather than taken for it.
// The names a folder's partial files and records take grow by ".tmp" (and end in ".etag"): each must
// have a key of its own, whatever the processor, also once folded to lower case.
void TestPartialFiles::nameKeysDifferForNamesThatDiffer()
{
    QSet<quint64> keys;
    QStringList names;
    for (const QString &stem : {kBase + "x", QString("a"), kBase + "\u00e9/" + QString(40, 'n')}) {
        QString name = stem;
        for (int i = 0; i < 24; ++i) {
            names << name << name + ".etag" << name.toCaseFolded();
            name += QStringLiteral(".tmp");
        }
    }
    names.removeDuplicates();
    for (const QString &name : names)
        keys.insert(download::NameHashes::of(name));
    QCOMPARE(keys.size(), names.size());
    QCOMPARE(download::NameHashes::of(kBase + "x.tmp"), download::NameHashes::of(kBase + "x.tmp"));
}

void TestPartialFiles::partialNamesWaitWithinTheirBound()
{
    // A folder of capitals: each waits for its lower-case form, which would come after all of them.
    QStringList capitals;
    for (int i = 0; i < 12000; ++i)
        capitals << QStringLiteral("Data/f%1").arg(i, 5, 10, QLatin1Char('0'));
    const Streamed folder = streamNames(capitals);
    QCOMPARE(folder.namedAfter.value(kBase + capitals[0]), int(download::PartialNamer::kMostWaiting) + 1);
    QCOMPARE(folder.namedAfter.value(kBase + capitals[6000]), 6000 + int(download::PartialNamer::kMostWaiting) + 1);
    QCOMPARE(folder.partials.value(kBase + capitals[6000]), kBase + capitals[6000] + QStringLiteral(".tmp"));
    QVERIFY(folder.refused.isEmpty());

    // Named before the listing could tell: a later blob with that partial file's name is refused.
    const Streamed late = streamNames({"A", "B", "C", "D", "a.tmp", "e"}, 2);
    QCOMPARE(late.refused, QStringList{"a.tmp"});
    QCOMPARE(late.partials.value(kBase + "A"), kBase + "A.tmp");
    QCOMPARE(late.namedAfter.value(kBase + "A"), 3);
    QCOMPARE(late.namedAfter.value(kBase + "B"), 4);
    QCOMPARE(late.partials.value(kBase + "e"), kBase + "e.tmp");
}

void TestPartialFiles::recordLocksAndLeavesWithThePartialFile()
{
    QTemporaryDir dir;
    const QString partial = dir.filePath("f.bin.tmp");
    QString why;
    {
        PartialRecord first(partial);
        QVERIFY(first.lock(&why));
        PartialRecord second(partial);
        QVERIFY(!second.lock(&why));
        QVERIFY2(why.contains("another transfer"), qPrintable(why));
        QVERIFY(first.write({"\"0x1\"", 42}, &why));
        QVERIFY(chunkedtest::writeFile(partial, "abc"));
    }
    // The partial file stays, and so does its record, readable by the next holder.
    QVERIFY(QFile::exists(PartialRecord::pathFor(partial)));
    {
        PartialRecord next(partial);
        QVERIFY(next.lock(&why));
        QCOMPARE(next.read(), std::optional<PartialRecord::Version>(PartialRecord::Version{"\"0x1\"", 42}));
        QVERIFY(QFile::remove(partial));
    }
    // Its partial file gone, the record goes too.
    QVERIFY(!QFile::exists(PartialRecord::pathFor(partial)));

    // A file of the record's name that is no record stays as it is, and the download does not start.
    QVERIFY(chunkedtest::writeFile(PartialRecord::pathFor(partial), "my notes"));
    {
        PartialRecord blocked(partial);
        QVERIFY(!blocked.lock(&why));
        QVERIFY2(why.contains("in the way"), qPrintable(why));
    }
    QCOMPARE(chunkedtest::fileBytes(PartialRecord::pathFor(partial)), QByteArray("my notes"));
}

void TestPartialFiles::recordDecidesWhatIsContinued_data()
{
    QTest::addColumn<QByteArray>("recorded");   // "" for no record
    QTest::addColumn<qint64>("recordedLength");
    QTest::addColumn<bool>("continued");
    QTest::newRow("same version") << QByteArray("\"v1\"") << qint64(100) << true;
    QTest::newRow("no record (an earlier program's partial file)") << QByteArray() << qint64(0) << true;
    QTest::newRow("other ETag") << QByteArray("\"v0\"") << qint64(100) << false;
    QTest::newRow("other length") << QByteArray("\"v1\"") << qint64(99) << false;
}

void TestPartialFiles::recordDecidesWhatIsContinued()
{
    QFETCH(QByteArray, recorded);
    QFETCH(qint64, recordedLength);
    QFETCH(bool, continued);
    QTemporaryDir dir;
    const QString partial = dir.filePath("f.bin.tmp");
    QVERIFY(chunkedtest::writeFile(partial, "0123456789"));
    PartialRecord record(partial);
    QString why;
    QVERIFY(record.lock(&why));
    if (!recorded.isEmpty())
        QVERIFY(record.write({recorded, recordedLength}, &why));
    qint64 aborted = 10;
    QString logLine;
    QCOMPARE(record.prepare({"\"v1\"", 100}, &aborted, &logLine), QString());
    QCOMPARE(QFile::exists(partial), continued);
    QCOMPARE(aborted, continued ? 10 : 0);
    QCOMPARE(logLine.isEmpty(), continued);
    QCOMPARE(record.read(), std::optional<PartialRecord::Version>(PartialRecord::Version{"\"v1\"", 100}));
}

void TestPartialFiles::resumeStartsAtTheRecordedPrefix_data()
{
    // -1: a record without one; -2: no record; -3: an empty record file; -4: a prefix without the count of
    // its checked ranges (a program that did not check them)
    QTest::addColumn<qint64>("prefix");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("restarted");   // said to start again from its first byte
    QTest::newRow("prefix recorded: the rest is cut off") << qint64(4) << qint64(4) << false;
    QTest::newRow("prefix 0") << qint64(0) << qint64(0) << false;
    QTest::newRow("prefix as long as the file") << qint64(10) << qint64(10) << false;
    // Set aside after a whole-file mismatch: prepare() discards it with its own line.
    QTest::newRow("record of a version without a prefix") << qint64(-1) << qint64(0) << false;
    // Past its length alone there may be holes, and nothing says its bytes were checked.
    QTest::newRow("no record: from the start") << qint64(-2) << qint64(0) << true;
    QTest::newRow("unchecked prefix: from the start") << qint64(-4) << qint64(0) << true;
    // A record written without a flush and lost (a power cut): the partial file's bytes may be lost too.
    QTest::newRow("empty record file: from the start") << qint64(-3) << qint64(0) << false;
}

void TestPartialFiles::resumeStartsAtTheRecordedPrefix()
{
    QFETCH(qint64, prefix);
    QFETCH(qint64, offset);
    QFETCH(bool, restarted);
    QTemporaryDir dir;
    const QString partial = dir.filePath("f.bin.tmp");
    QVERIFY(chunkedtest::writeFile(partial, "0123456789"));
    QString why;
    if (prefix == -3)
        QVERIFY(chunkedtest::writeFile(PartialRecord::pathFor(partial), QByteArray()));
    if (prefix == -4)
        QVERIFY(chunkedtest::writeFile(PartialRecord::pathFor(partial), "etag \"v1\"\nlength 100\nprefix 00000000000000000004\n"));
    if (prefix > -2) {
        PartialRecord writer(partial);
        QVERIFY(writer.lock(&why));
        QVERIFY(writer.write({"\"v1\"", 100}, &why));
        if (prefix >= 0) {
            // Advanced over a run: the last prefix recorded counts.
            QVERIFY(writer.writePrefix(qMax<qint64>(0, prefix - 1), 1, &why));
            QVERIFY(writer.writePrefix(prefix, 2, &why));
        }
    }
    PartialRecord record(partial);
    QVERIFY(record.lock(&why));
    bool said = false;
    QCOMPARE(record.resumeOffset(&why, &said), offset);
    QVERIFY(why.isEmpty());
    QCOMPARE(said, restarted);
    QCOMPARE(record.prefixRanges(), prefix >= 0 ? 2 : 0);
    QCOMPARE(chunkedtest::fileBytes(partial), QByteArray("0123456789").left(int(offset)));
    if (prefix > -2 || prefix == -4)
        QCOMPARE(record.read(), std::optional<PartialRecord::Version>(PartialRecord::Version{"\"v1\"", 100}));
}

void TestPartialFiles::resumeKeepsRecordedPieces_data()
{
    // What the record names past its prefix of 4 (of a file of 40 bytes of a 100-byte blob), as written
    // by the program itself or left by an earlier one or by a stop in the middle of a rewrite.
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("kept");       // the pieces kept: "first-end/ranges", apart by spaces
    QTest::addColumn<qint64>("fileSize");    // the partial file's length afterwards
    QTest::newRow("written by the program") << QByteArray("api") << "10-20/2 25-30/1" << qint64(30);
    QTest::newRow("prefix only, an earlier program's record") << QByteArray() << "" << qint64(4);
    QTest::newRow("no closing line: cut short") << QByteArray("piece 10 20 2\n") << "" << qint64(4);
    QTest::newRow("a longer record's tail behind the closing line")
        << QByteArray("piece 10 20 2\nend\npiece 25 30 1\nend\n") << "10-20/2" << qint64(20);
    QTest::newRow("a piece past the file's end is dropped")
        << QByteArray("piece 10 20 2\npiece 30 50 1\nend\n") << "10-20/2" << qint64(20);
    QTest::newRow("overlapping and malformed pieces are dropped")
        << QByteArray("piece 10 20 2\npiece 15 25 1\npiece 26 x 1\npiece 27 26 1\npiece 2 3 1\npiece 30 35 0\npiece 36 38 1\nend\n")
        << "10-20/2 36-38/1" << qint64(38);
}

void TestPartialFiles::resumeKeepsRecordedPieces()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, kept);
    QFETCH(qint64, fileSize);
    QTemporaryDir dir;
    const QString partial = dir.filePath("f.bin.tmp");
    const QByteArray bytes = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    QVERIFY(chunkedtest::writeFile(partial, bytes));
    QString why;
    if (tail == "api") {
        PartialRecord writer(partial);
        QVERIFY(writer.lock(&why));
        qint64 offset = 0;
        QString discarded;
        QVERIFY(writer.prepare({"\"v1\"", 100}, &offset, &discarded).isEmpty());
        // A longer record first: the shorter one written over it is what counts.
        QVERIFY(writer.writePrefix(4, 1, &why, {{6, 8, 1}, {10, 20, 2}, {25, 30, 1}, {31, 39, 3}}));
        QVERIFY(writer.writePrefix(4, 1, &why, {{10, 20, 2}, {25, 30, 1}}));
    } else {
        QVERIFY(chunkedtest::writeFile(PartialRecord::pathFor(partial),
                                       "etag \"v1\"\nlength 100\nprefix 00000000000000000004\nchecked 0000000001\n" + tail));
    }
    PartialRecord record(partial);
    QVERIFY(record.lock(&why));
    bool restarted = false;
    QCOMPARE(record.resumeOffset(&why, &restarted), qint64(4));
    QVERIFY(why.isEmpty());
    QVERIFY(!restarted);
    QStringList pieces;
    for (const download::CheckedPiece &p : record.keptPieces())
        pieces << QStringLiteral("%1-%2/%3").arg(p.start).arg(p.end).arg(p.ranges);
    QCOMPARE(pieces.join(' '), kept);
    QCOMPARE(chunkedtest::fileBytes(partial), bytes.left(int(fileSize)));
    // The run that continues records them again with the version.
    qint64 offset = 4;
    QString discarded;
    QVERIFY(record.prepare({"\"v1\"", 100}, &offset, &discarded).isEmpty());
    QCOMPARE(int(testsupport::recordedPieces(partial).size()), 1 + int(record.keptPieces().size()));
}

QTEST_GUILESS_MAIN(TestPartialFiles)
#include "tst_partialfiles.moc"
