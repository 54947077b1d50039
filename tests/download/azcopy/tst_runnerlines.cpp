// Plain functions of the AzCopy runner: output line splitting, the failed-files test, the command line,
// how a job ended.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "download/azcopy/azcopycommand.h"
#include "download/azcopy/linesplitter.h"
#include "download/azcopy/toolprogress.h"
#include "download/azcopy/toolresult.h"

using download::LineSplitter;

// Checks the functions around an AzCopy run without starting the tool: the rows hold pieces of its
// output, and the tests compare what comes back. Raw bytes go through LineSplitter; the later
// tests take up where it ends, feeding lines that already end in "\n" to ToolProgress and
// ToolResult. Those two, like the splitter, carry state from call to call, so a fresh one is built
// for each row and is fed before it is asked for its result. The remaining tests call functions
// that build the command line, the speed arguments, the executable's name and its path.
class TestRunnerLines : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: splitting_data() fills the table and splitting() runs once per
    // row. Renaming one without the other breaks the pair.
    void splitting_data();
    void splitting();
    void splitsEveryByteBoundaryTheSame();
    void failedFiles_data();
    void failedFiles();
    void commandLine();
    void toolProgress_data();
    void toolProgress();
    void rateArguments_data();
    void rateArguments();
    void executableNames();
    void resourcePathFollowsWorkingDirectory();
    void jobResults_data();
    void jobResults();
};

void TestRunnerLines::splitting_data()
{
    // Each piece stands for one read from the pipe and is passed to feed() by itself.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("lines");   // the last entry is what finish() gives

    const QByteArray euro("\xe2\x82\xac");   // three UTF-8 bytes
    QTest::newRow("LF") << QList<QByteArray>{"a\nb\n"} << QStringList{"a\n", "b\n", ""};
    QTest::newRow("CRLF") << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{"a\n", "b\n", ""};
    QTest::newRow("lone CR") << QList<QByteArray>{"10%\r20%\rdone\n"} << QStringList{"10%\n", "20%\n", "done\n", ""};
    // The line is given out at the CR, so the splitter has to remember that CR and drop an LF that
    // opens the next piece. Otherwise an empty line would appear between a and b.
    QTest::newRow("CR|LF across reads is one end")
        << QList<QByteArray>{"a\r", "\nb\n"} << QStringList{"a\n", "b\n", ""};
    // Only an LF is swallowed after a CR. A second CR ends a line of its own, here an empty one,
    // and "b" is left for finish().
    QTest::newRow("CR then CR across reads is two ends")
        << QList<QByteArray>{"a\r", "\rb"} << QStringList{"a\n", "\n", "b"};
    // A CR ends its line without waiting for the next read, so feed() already gives "a\n" and
    // nothing is left for finish().
    QTest::newRow("CR at end of output") << QList<QByteArray>{"a\r"} << QStringList{"a\n", ""};
    QTest::newRow("empty lines kept") << QList<QByteArray>{"\n\r\n\n"} << QStringList{"\n", "\n", "\n", ""};
    QTest::newRow("no trailing newline") << QList<QByteArray>{"a\nlast"} << QStringList{"a\n", "last"};
    QTest::newRow("line over several reads") << QList<QByteArray>{"ab", "cd", "e\n"} << QStringList{"abcde\n", ""};
    // The first piece ends after one of the euro sign's three bytes. Decoding each piece
    // separately would give replacement characters instead of the sign.
    QTest::newRow("multi-byte split across reads")
        << QList<QByteArray>{"x" + euro.left(1), euro.mid(1) + "\n"} << QStringList{QString::fromUtf8("x€\n"), ""};
    // The literal is split after \xff because the b would otherwise be read as another hex digit
    // of the escape. In the second line each of the two stray bytes gives its own U+FFFD, and the
    // newline after them still ends the line.
    QTest::newRow("invalid bytes become U+FFFD")
        << QList<QByteArray>{"a\xff" "b\n", "\xe2\x82\n", "ok\n"}
        << QStringList{QString("a") + QChar(0xFFFD) + "b\n", QString(2, QChar(0xFFFD)) + "\n", "ok\n", ""};
    // No newline follows, so the unfinished character comes out through finish(), one U+FFFD for
    // each of its two bytes.
    QTest::newRow("truncated character at end of output")
        << QList<QByteArray>{"z" + euro.left(2)} << QStringList{"z" + QString(2, QChar(0xFFFD))};
}

void TestRunnerLines::splitting()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    QStringList got;
    for (const QByteArray &piece : pieces)
        got += splitter.feed(piece);
    // Appended even when empty, which is why rows whose output ends in a line end have a closing
    // "" entry.
    got << splitter.finish();
    QCOMPARE(got, lines);
}

// The result must not depend on where the pipe happened to cut the output.
void TestRunnerLines::splitsEveryByteBoundaryTheSame()
{
    // Mixes the hard cases in 32 bytes: cuts 6 and 7 fall inside the euro sign, and cut 11 falls
    // between the first CR and its LF.
    const QByteArray output("copy \xe2\x82\xac 1\r\n2 Failed\r50%\r\n\xff\n\nend");
    LineSplitter whole;
    QStringList expected = whole.feed(output);
    expected << whole.finish();
    // The lines are "copy € 1", "2 Failed", "50%", one replacement character, an empty line and
    // the unended "end". Fixing the count keeps the comparison below from passing on two equally
    // wrong results.
    QCOMPARE(expected.size(), 6);
    // Both ends are included, so cuts 0 and 32 also feed an empty piece, which must add no line
    // and disturb nothing.
    for (int cut = 0; cut <= output.size(); ++cut) {
        LineSplitter splitter;
        QStringList got = splitter.feed(output.left(cut));
        got += splitter.feed(output.mid(cut));
        got << splitter.finish();
        QVERIFY2(got == expected, qPrintable(QString("cut at %1").arg(cut)));
    }
}

// The match may sit anywhere in a line, but it needs the capital F and the space before it.
void TestRunnerLines::failedFiles_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("matches");
    QTest::newRow("1") << "1 Failed" << true;
    QTest::newRow("13 in a progress line") << "0.5 %, 20 Done, 13 Failed, 5 Pending, 0 Skipped" << true;
    QTest::newRow("9") << "Number of File Transfers Failed: 9 Failed" << true;
    QTest::newRow("0") << "0.5 %, 20 Done, 0 Failed, 5 Pending" << false;
    QTest::newRow("10") << "10 Failed" << false;
    QTest::newRow("20") << "20 Failed" << false;
    QTest::newRow("lower case") << "3 failed" << false;
    QTest::newRow("no space") << "3Failed" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRunnerLines::failedFiles()
{
    QFETCH(QString, line);
    QFETCH(bool, matches);
    QCOMPARE(download::reportsFailedFiles(line), matches);
}

void TestRunnerLines::commandLine()
{
    // Spaces, quotes, semicolons and $( ) must come through unchanged, each value as one list
    // entry: no shell quoting is added, and the %2B in the link stays encoded.
    const QString link = "https://acc.blob.core.windows.net/data/a b;$(rm -rf x)?sv=1&sig=abc%2B";
    const QString dest = "/tmp/dest folder/'quoted' & more";
    const QStringList tail{"--check-md5", "FailIfDifferent", "--recursive", "--skip-version-check"};
    // The last argument picks the verb: true gives sync, false gives copy. The options after link
    // and destination are the same for both.
    QCOMPARE(download::azcopyCommandLine("/x/data/azcopy", link, dest, true),
             QStringList({"/x/data/azcopy", "sync", link, dest}) + tail);
    QCOMPARE(download::azcopyCommandLine("/x/data/azcopy", link, dest, false),
             QStringList({"/x/data/azcopy", "copy", link, dest}) + tail);
}

// The cap is bytes times 8 over 1,000,000, with three decimals. For 2 MiB/s that is 16.777, or
// 2,097,125 bytes a second; half of it is 1,048,562, just under 1 MiB, so 15 steps of 64 KiB fit:
// 0.9375.
void TestRunnerLines::rateArguments_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<QStringList>("arguments");
    // Zero means no limit and yields no arguments at all, not a cap of 0.
    QTest::newRow("no limit") << qint64(0) << QStringList{};
    // Half a second at the cap, rounded down to 64 KiB: a piece of a whole second or more fails the file.
    QTest::newRow("2 MiB/s") << qint64(2 << 20) << QStringList{"--cap-mbps", "16.777", "--block-size-mb", "0.9375"};
    // The exact figure is 8589.934592; the decimals are cut, as rounding would give 8589.935. Half
    // a second would be about 512 MiB, but the piece size stops at 8.
    QTest::newRow("1 GiB/s: the tool's own pieces") << qint64(1) * (1 << 30)
                                                    << QStringList{"--cap-mbps", "8589.934", "--block-size-mb", "8.0000"};
    // Cutting 2.097152 to 2.097 leaves half a second at 131,062 bytes, just short of two 64 KiB
    // steps, so one step remains.
    QTest::newRow("256 KiB/s") << qint64(256 << 10) << QStringList{"--cap-mbps", "2.097", "--block-size-mb", "0.0625"};
    // 0.8192 is raised to 1.000. Half a second of that is 62,500 bytes, less than one step, so the
    // smallest piece of 64 KiB is used.
    QTest::newRow("100 KiB/s: the least cap") << qint64(100 << 10)
                                              << QStringList{"--cap-mbps", "1.000", "--block-size-mb", "0.0625"};
    QTest::newRow("1 byte/s") << qint64(1) << QStringList{"--cap-mbps", "1.000", "--block-size-mb", "0.0625"};
}

void TestRunnerLines::rateArguments()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QStringList, arguments);
    QCOMPARE(download::azcopyRateArguments(bytesPerSecond), arguments);
}

namespace {

// One of the tool's JSON progress messages: its figures as a JSON text inside the message.
QString progressJson(const char *type, qint64 written, qint64 total, int done, int files, const char *status = "InProgress")
{
    // MessageContent is a string that itself holds JSON, hence the doubled escaping, and its
    // counters are quoted strings too. The chained arg() calls fill the lowest remaining
    // placeholder, so their order must follow %3 to %6.
    return QString("{\"TimeStamp\":\"2026-12-18T08:00:00Z\",\"MessageType\":\"%1\",\"MessageContent\":\"{\\\"JobStatus\\\":"
                   "\\\"%2\\\",\\\"TotalBytesTransferred\\\":\\\"%3\\\",\\\"TotalBytesExpected\\\":\\\"%4\\\","
                   "\\\"TransfersCompleted\\\":\\\"%5\\\",\\\"FileTransfers\\\":\\\"%6\\\"}\"}\n")
        .arg(type, status).arg(written).arg(total).arg(done).arg(files);
}

} // namespace

void TestRunnerLines::toolProgress_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qint64>("received");   // -1: the system does not tell
    QTest::addColumn<qint64>("bytesDone");
    QTest::addColumn<qint64>("bytesTotal");
    // From a status line this is done, failed and skipped together: 3 + 1 + 2 = 6 in the "status
    // line" row.
    QTest::addColumn<qint64>("filesDone");
    QTest::addColumn<qint64>("filesTotal");
    // True for a single file from its first progress line. A folder needs CompleteJobOrdered, the
    // end of the job, or a size from knownFolder().
    QTest::addColumn<bool>("listingDone");
    QTest::addColumn<qint64>("knownBytes");   // a folder's bytes as a listing beside the tool told them; -1: none
    const qint64 mib = 1 << 20;
    const QStringList oneFile{progressJson("Progress", 8 * mib, 100 * mib, 0, 1)};
    // Of one file, what the tool has received, though its written bytes still stand at the first wave.
    QTest::newRow("file, received") << false << oneFile << 40 * mib << 40 * mib << 100 * mib << qint64(0) << qint64(1) << true << qint64(-1);
    // The larger of received and written counts, so 8 MiB written wins over 4 MiB received.
    QTest::newRow("file, written ahead") << false << oneFile << 4 * mib << 8 * mib << 100 * mib << qint64(0) << qint64(1) << true << qint64(-1);
    // Received bytes can exceed the file's size, so the figure is held at the total: 120 MiB
    // becomes 100 MiB.
    QTest::newRow("file, received beyond the size") << false << oneFile << 120 * mib << 100 * mib << 100 * mib << qint64(0)
                                                    << qint64(1) << true << qint64(-1);
    QTest::newRow("file, not told") << false << oneFile << qint64(-1) << 8 * mib << 100 * mib << qint64(0) << qint64(1) << true << qint64(-1);
    QTest::newRow("file, ended") << false << QStringList{progressJson("EndOfJob", 100 * mib, 100 * mib, 1, 1, "Completed")}
                                 << qint64(-1) << 100 * mib << 100 * mib << qint64(1) << qint64(1) << true << qint64(-1);
    // Of a folder, what it has received but for what its listing and the answers' headers take per file:
    // its written bytes wait for whole files, or whole pieces of large ones.
    const qint64 perFile = download::ToolProgress::kOverheadPerFile;
    // The overhead is taken off for all 5 files of the job, not just the 2 finished ones.
    QTest::newRow("folder") << true << QStringList{progressJson("Progress", 8 * mib, 100 * mib, 2, 5)} << 40 * mib
                            << 40 * mib - 5 * perFile << 100 * mib << qint64(2) << qint64(5) << false << qint64(-1);
    // With the overhead taken off, the received bytes fall below the 40 MiB written, so the
    // written figure stands.
    QTest::newRow("folder, written ahead") << true << QStringList{progressJson("Progress", 40 * mib, 100 * mib, 2, 5)}
                                           << 40 * mib << 40 * mib << 100 * mib << qint64(2) << qint64(5) << false << qint64(-1);
    // The overhead of 500 files uses up the 512 KiB received; the result stops at 0 and never
    // turns negative.
    QTest::newRow("folder, listing only") << true << QStringList{progressJson("Progress", 0, 100 * mib, 0, 500)} << qint64(512 * 1024)
                                          << qint64(0) << 100 * mib << qint64(0) << qint64(500) << false << qint64(-1);
    // Once every file is known (CompleteJobOrdered) the totals are final.
    QStringList ordered{progressJson("Progress", 8 * mib, 100 * mib, 2, 5)};
    // Puts the flag into the inner JSON, so the backslashes before the quotes are part of the text
    // searched for. Unlike the counters it is a bare true.
    ordered[0].replace("\\\"JobStatus", "\\\"CompleteJobOrdered\\\":true,\\\"JobStatus");
    QTest::newRow("folder, listed") << true << ordered << qint64(-1) << 8 * mib << 100 * mib << qint64(2) << qint64(5)
                                    << true << qint64(-1);
    QTest::newRow("folder, ended") << true << QStringList{progressJson("EndOfJob", 100 * mib, 100 * mib, 5, 5, "Completed")}
                                   << qint64(-1) << 100 * mib << 100 * mib << qint64(5) << qint64(5) << true << qint64(-1);
    // The window's text output: files; the bytes of a folder from a listing beside the tool. A sync's
    // status line has no Skipped.
    QTest::newRow("sync status line, sized") << true << QStringList{"0.0 %, 1 Done, 0 Failed, 5 Pending, 6 Total, 2-sec Throughput (Mb/s): 25.1\n"}
                                            << 3 * mib << 3 * mib - 6 * perFile << 6 * mib << qint64(1) << qint64(6) << true << 6 * mib;
    // The window's text output: files, and no bytes but what has come in.
    QTest::newRow("status line") << true << QStringList{"other\n", "12.5 %, 3 Done, 1 Failed, 4 Pending, 2 Skipped, 10 Total, \n"}
                                 << qint64(-1) << qint64(0) << qint64(-1) << qint64(6) << qint64(10) << false << qint64(-1);
    // A status line names no byte total, so that stays -1, while the received 7 MiB are still
    // shown.
    QTest::newRow("status line, one file") << false << QStringList{"50.0 %, 0 Done, 0 Failed, 1 Pending, 0 Skipped, 1 Total\n"}
                                           << 7 * mib << 7 * mib << qint64(-1) << qint64(0) << qint64(1) << true << qint64(-1);
}

void TestRunnerLines::toolProgress()
{
    QFETCH(bool, folder);
    QFETCH(QStringList, lines);
    QFETCH(qint64, received);
    download::ToolProgress progress(folder);
    // take() returns false when no line holds progress, even if a line is one of the tool's JSON
    // messages.
    QVERIFY(!progress.take({"INFO: Scanning...\n", "{\"TimeStamp\":\"x\",\"MessageType\":\"Info\",\"MessageContent\":\"hi\"}\n"}));
    QVERIFY(progress.take(lines));
    progress.received(received);
    QFETCH(qint64, knownBytes);
    // The 2 does not reach filesTotal: the sized row still expects 6, the total from the tool's
    // own status line. Only the bytes are taken from here.
    if (knownBytes >= 0)
        progress.knownFolder(2, knownBytes);
    const download::TransferProgress p = progress.progress();
    QCOMPARE(p.folder, folder);
    QTEST(p.bytesDone, "bytesDone");
    QTEST(p.bytesTotal, "bytesTotal");
    QTEST(p.filesDone, "filesDone");
    QTEST(p.filesTotal, "filesTotal");
    QTEST(p.listingDone, "listingDone");
}

void TestRunnerLines::executableNames()
{
    QCOMPARE(download::azcopyExecutableName("Windows"), std::optional<QString>("azcopy.exe"));
    QCOMPARE(download::azcopyExecutableName("Linux"), std::optional<QString>("azcopy"));
    QCOMPARE(download::azcopyExecutableName("Darwin"), std::optional<QString>("azcopymac"));
    // Names are matched with their case, and an unknown system gives an empty optional rather than
    // a default name.
    QVERIFY(!download::azcopyExecutableName("linux"));
    QVERIFY(!download::azcopyExecutableName("FreeBSD"));
    QVERIFY(download::azcopyExecutableName(download::operatingSystemName()));
}

void TestRunnerLines::resourcePathFollowsWorkingDirectory()
{
    const QString before = QDir::currentPath();
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString path = download::resource_path("azcopy");
    // The working directory belongs to the whole process, so it is restored before the comparison,
    // which leaves the function on failure, and before the temporary folder is removed.
    QDir::setCurrent(before);
    // Only the directory part has native separators; "data/azcopy" keeps its forward slash on
    // Windows too.
    QCOMPARE(path, QDir::toNativeSeparators(QDir(dir.path()).absolutePath()) + QDir::separator() + "data/azcopy");
}

namespace {

// One of the tool's JSON messages, its time stamp first as the tool writes it.
QString jsonMessage(const QString &type, const QString &content)
{
    // A JSON document needs an array or object at its root, so the text is wrapped in an array to
    // get it escaped, then the two brackets are cut off. The quotes stay, which is why %2 below
    // has none around it.
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{content}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    return QString("{\"TimeStamp\":\"2026-12-15T13:11:50Z\",\"MessageType\":\"%1\",\"MessageContent\":%2}\n").arg(type, quoted);
}

} // namespace

void TestRunnerLines::jobResults_data()
{
    using K = download::OutcomeKind;
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("log");        // the job's log file; empty: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("holdsMd5");          // -1: not known
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("filesDone");

    // Both JSON rows have one failed and one skipped file, yet filesDone is one above the
    // completed count, not two: 0 gives 1 and 2 gives 3.
    const QString endOfJob = QString( R"({"JobStatus":"%1","TransfersCompleted":"%2","TransfersFailed":"%3",)"
                                     R"("TransfersSkipped":"1","ErrorMsg":""})");
    const auto end = [&](const char *status, const char *done, const char *failed) {
        return jsonMessage("EndOfJob", endOfJob.arg(status, done, failed));
    };
    // LOG is a placeholder; the path is known only once the test has made its temporary folder.
    const QString init = jsonMessage("Init", R"({"LogFileLocation":"LOG"})");
    const QStringList textDone{"Job 1 summary\n", "Number of File Transfers Completed: 3\n",
                               "Number of File Transfers Failed: 0\n", "Final Job Status: Completed\n"};
    const QByteArray noSpace = "ERR: [P#0-T#0] DOWNLOADFAILED: http://h/c/b : 000 : File Creation Error no space left on device\n";
    const QByteArray refused = "ERR: DOWNLOADFAILED: http://h/c/b : 403 : This request is not authorized\n";
    QTest::newRow("text: completed") << textDone << QByteArray() << 0 << true << -1 << int(K::Verified) << qint64(3);
    // The same successful output as above, but for a single file known to have no MD5 the result
    // is only Unverified. The folder row with an unknown MD5 is Verified.
    QTest::newRow("text: a file without MD5 on the service")
        << textDone << QByteArray() << 0 << false << 0 << int(K::Unverified) << qint64(3);
    QTest::newRow("text: a file with MD5") << textDone << QByteArray() << 0 << false << 1 << int(K::Verified) << qint64(3);
    // The exit code overrules the text: "Completed" with exit code 1 is a failure, though the 3
    // files still count.
    QTest::newRow("completed, but the tool failed") << textDone << QByteArray() << 1 << true << -1 << int(K::Failed) << qint64(3);
    // The job status says only that it failed; the kind comes from the log, whose "no space left
    // on device" makes it a local write error.
    QTest::newRow("json: disk full") << QStringList{init, end("Failed", "0", "1")} << noSpace << 1 << false << 1
                                     << int(K::LocalWrite) << qint64(1);
    QTest::newRow("json: refused mid-job") << QStringList{init, end("CompletedWithErrors", "2", "1")} << refused << 1
                                           << true << -1 << int(K::Refused) << qint64(3);
    QTest::newRow("said nothing") << QStringList{"panic: oops\n"} << QByteArray() << 2 << false << -1 << int(K::Failed)
                                  << qint64(0);
}

void TestRunnerLines::jobResults()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, log);
    QFETCH(int, exitCode);
    QFETCH(bool, folder);
    QFETCH(int, holdsMd5);
    QFETCH(int, kind);
    QFETCH(qint64, filesDone);
    QTemporaryDir dir;
    const QString logFile = dir.filePath("job.log");
    if (!log.isEmpty()) {
        QFile f(logFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(log);
    }
    // The path goes into text that is already escaped twice. That works because Qt's paths use
    // forward slashes, which need no escaping in JSON.
    for (QString &line : lines)
        line.replace("LOG", logFile);
    download::ToolResult result;
    result.watch(lines);
    // Turns the column's -1, 0 and 1 into unknown, false and true; unknown must stay distinct from
    // "no MD5".
    const std::optional<bool> md5 = holdsMd5 < 0 ? std::nullopt : std::optional<bool>(holdsMd5 == 1);
    const download::TransferOutcome o = result.outcome(exitCode, folder, md5);
    QCOMPARE(int(o.kind), kind);
    QCOMPARE(o.filesDone, filesDone);
    QCOMPARE(o.folder, folder);
    if (kind == int(download::OutcomeKind::LocalWrite))
        QCOMPARE(int(o.local), int(download::LocalError::NoSpace));
    // Unverified needs a detail text as well, not only the failures.
    if (o.kind != download::OutcomeKind::Verified)
        QVERIFY2(!o.detail.isEmpty(), "says what happened");
}

QTEST_GUILESS_MAIN(TestRunnerLines)
#include "tst_runnerlines.moc"
