// The pieces of the command line that need no service: arguments, the exit status a transfer's end
// gives, the progress figures and what the terminal view writes where.
#include <cstdio>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "cli/cliargs.h"
#include "cli/clioutcome.h"
#include "cli/cliprogress.h"
#include "cli/clitoolmessages.h"
#include "cli/cliview.h"
#include "download/builtin/chunkedcontrols.h"

using namespace vellora::cli;

namespace {

// A stream whose text can be read back.
class Capture {
public:
    // The temporary file has no name to clean up: the C library removes it when it is closed. Each
    // test declares its captures before the view that writes to them, so they are destroyed after
    // it and the view's stream stays open for as long as the view exists.
    Capture() : m_file(std::tmpfile()) {}
    ~Capture() { std::fclose(m_file); }
    std::FILE *file() const { return m_file; }
    QString text() const
    {
        // Flushing moves the buffered text into the file, and the C standard requires it (or a
        // seek) between writing and reading the same stream. The position is then at the end of
        // what was written, so ftell gives the size.
        std::fflush(m_file);
        const long size = std::ftell(m_file);
        QByteArray bytes(size, '\0');
        std::rewind(m_file);
        const size_t read = std::fread(bytes.data(), 1, size_t(size), m_file);
        // Going back to the end keeps text() repeatable: later writes append instead of landing
        // wherever reading stopped, and the next ftell again gives the whole size. terminalWords()
        // reads the same capture several times.
        std::fseek(m_file, 0, SEEK_END);
        return QString::fromLocal8Bit(bytes.left(qsizetype(read)));
    }

private:
    std::FILE *m_file;
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot named like another plus "_data"
// first fills the table whose rows the other fetches. A renamed slot therefore needs its data slot
// renamed with it.
class TestCommandLineParts : public QObject {
    Q_OBJECT
private slots:
    void dispatch();
    void downloadArguments();
    void rates_data();
    void rates();
    void verdicts_data();
    void verdicts();
    void figures();
    void plainOutput();
    void wholeProgressValuesDrawOnce();
    void terminalWords();
    void terminalOutput();
    void toolJsonOutput_data();
    void toolJsonOutput();
    void toolProgressCountsWhatTheToolReceived_data();
    void toolProgressCountsWhatTheToolReceived();
    void toolFailures_data();
    void toolFailures();
};

void TestCommandLineParts::dispatch()
{
    // These arrays have the shape of main's argv, so the counts passed below include the program
    // name: 1 means that nothing was typed, and the window opens. parseArguments() takes the list
    // without the program name.
    const char *none[] = {"prog"};
    const char *toolkit[] = {"prog", "-platform", "offscreen"};
    const char *command[] = {"prog", "download"};
    const char *typo[] = {"prog", "downlaod"};
    const char *version[] = {"prog", "--version"};
    QVERIFY(!wantsCommandLine(1, none));
    QVERIFY(wantsCommandLine(3, toolkit));   // the window takes no options: a usage error
    QCOMPARE(parseArguments({"-platform", "offscreen"}).error, QString("unknown option -platform"));
    // Option letters are matched by case: a capital V is refused, not taken for a version request.
    QCOMPARE(int(parseArguments({"-V"}).action), int(Arguments::Action::Invalid));
    QVERIFY(wantsCommandLine(2, command));
    QVERIFY(wantsCommandLine(2, typo));   // told as an unknown command, not opened as a window
    QVERIFY(wantsCommandLine(2, version));
}

void TestCommandLineParts::downloadArguments()
{
    // A lone "-" counts as a positional argument although it starts like an option, and the parser
    // hands it on unchanged as the code. The engine's value may stand in the next argument as well
    // as after "=".
    Arguments a = parseArguments({"download", "--engine", "azcopy", "-", "dest"});
    QCOMPARE(int(a.action), int(Arguments::Action::Download));
    QCOMPARE(a.code, QString("-"));
    QCOMPARE(a.destination, QString("dest"));
    QCOMPARE(a.useAzcopy, std::optional<bool>(true));

    // After "--" nothing is read as an option, so a code may start with a dash and even
    // "--engine=builtin" becomes the destination. useAzcopy then stays empty, which is different
    // from false: no engine was chosen.
    a = parseArguments({"download", "--", "-odd-name", "--engine=builtin"});
    QCOMPARE(int(a.action), int(Arguments::Action::Download));
    QCOMPARE(a.code, QString("-odd-name"));
    QCOMPARE(a.destination, QString("--engine=builtin"));
    QVERIFY(!a.useAzcopy);

    // An option at the end of the line has no value to take, and an empty destination is refused
    // as if it were a mistake in the command, not passed on as a path.
    QCOMPARE(int(parseArguments({"download", "--engine"}).action), int(Arguments::Action::Invalid));
    QCOMPARE(int(parseArguments({"download", "code", ""}).action), int(Arguments::Action::Invalid));

    // A code pasted with blanks or a line end around it, as standard input already takes it.
    QCOMPARE(parseArguments({"download", " https://a.blob.core.windows.net/data/f?sig=s \n", "dest"}).code,
             QString("https://a.blob.core.windows.net/data/f?sig=s"));
    // Trimming happens before the check for an empty code, so blanks alone count as no code at
    // all.
    QCOMPARE(int(parseArguments({"download", " \t", "dest"}).action), int(Arguments::Action::Invalid));

    // A code in the wrong place is quoted without its signature.
    const QString link = "https://a.blob.core.windows.net/data/f?sv=2024&sig=SECRETSIG%2Bx";
    // In the first list the link stands where a command belongs, in the second it is taken as the
    // engine's name. Both messages quote what was typed, which is how a signature could reach the
    // terminal or a script's log.
    for (const QStringList &args : {QStringList{link, "dest"}, QStringList{"download", "--engine", link, "dest"}}) {
        const Arguments wrong = parseArguments(args);
        QCOMPARE(int(wrong.action), int(Arguments::Action::Invalid));
        // The host and path have to survive the redaction, so that the user can still recognise
        // which argument was misplaced.
        QVERIFY2(wrong.error.contains("unknown") && wrong.error.contains("a.blob.core.windows.net/data/f"),
                 qPrintable(wrong.error));
        // The full usage text is checked too, because it is built from the error and is a second
        // place where the signature could appear.
        QVERIFY2(!wrong.error.contains("SECRETSIG") && !usageErrorText(wrong.error).contains("SECRETSIG"),
                 qPrintable(wrong.error));
    }
}

void TestCommandLineParts::rates_data()
{
    QTest::addColumn<QStringList>("args");   // after "download"
    QTest::addColumn<qint64>("rate");        // -1: a usage error
    // Without the option the rate is 0, the same value that "--limit-rate=0" gives, so later code
    // needs one test for "no limit".
    QTest::newRow("none") << QStringList{"c", "d"} << qint64(0);
    QTest::newRow("bytes") << QStringList{"--limit-rate", "1500", "c", "d"} << qint64(1500);
    QTest::newRow("zero is no limit") << QStringList{"--limit-rate=0", "c", "d"} << qint64(0);
    // The suffixes are powers of 1024, in either case: 500k is 512000 bytes a second, not 500000.
    QTest::newRow("k") << QStringList{"--limit-rate=500k", "c", "d"} << qint64(500 * 1024);
    QTest::newRow("K") << QStringList{"--limit-rate=2K", "c", "d"} << qint64(2048);
    // The option may also stand between the code and the destination; the two positional arguments
    // keep their order around it.
    QTest::newRow("M") << QStringList{"c", "--limit-rate", "2M", "d"} << qint64(2 << 20);
    // The product is 3221225472, beyond a 32-bit int, so the multiplication has to be done in
    // qint64.
    QTest::newRow("g") << QStringList{"--limit-rate=3g", "c", "d"} << qint64(3) * (1 << 30);
    QTest::newRow("the last one counts") << QStringList{"--limit-rate=1k", "--limit-rate=2k", "c", "d"} << qint64(2048);
    // 8589934591 is 2^33 - 1, and times 2^30 that makes 2^63 - 2^30, which still fits a signed
    // 64-bit number. One more G would be exactly 2^63 and overflow.
    QTest::newRow("huge but fits") << QStringList{"--limit-rate=8589934591G", "c", "d"} << qint64(8589934591) * (1 << 30);
    // The last two overflow at different steps: the row of nines does not fit 64 bits as a number,
    // while 9000000000 does and passes the limit only when multiplied by 2^30 (about 9.66e18
    // against 9.22e18). The others break the form: signs, blanks, fractions, two-letter or unknown
    // units, hexadecimal, or no digits.
    for (const char *bad : {"-1", "-1M", "1.5M", "2MB", "M", "", "10 k", " 10", "+5", "0x10", "1T", "ten",
                            "99999999999999999999", "9000000000G"})
        QTest::newRow(qPrintable(QStringLiteral("bad \"%1\"").arg(bad))) << QStringList{"--limit-rate=" + QString(bad), "c", "d"} << qint64(-1);
    QTest::newRow("no value") << QStringList{"c", "d", "--limit-rate"} << qint64(-1);
    // Option names are compared whole. This row fails as an unknown option, which is why rates()
    // accepts that wording besides a message naming --limit-rate.
    QTest::newRow("not a prefix of another option") << QStringList{"--limit-rates=5", "c", "d"} << qint64(-1);
}

// curl's form of a rate; anything else is a usage error that says what the form is.
void TestCommandLineParts::rates()
{
    QFETCH(QStringList, args);
    QFETCH(qint64, rate);
    const Arguments a = parseArguments(QStringList{"download"} + args);
    // A negative rate in the table is a marker for "must be refused". The test returns here
    // because the other fields of a refused command line mean nothing.
    if (rate < 0) {
        QCOMPARE(int(a.action), int(Arguments::Action::Invalid));
        QVERIFY2(a.error.contains("--limit-rate") || a.error.contains("unknown option"), qPrintable(a.error));
        return;
    }
    QCOMPARE(int(a.action), int(Arguments::Action::Download));
    QCOMPARE(a.limitRate, rate);
    QCOMPARE(a.code, QString("c"));
    QCOMPARE(a.destination, QString("d"));
}

void TestCommandLineParts::verdicts_data()
{
    using K = download::OutcomeKind;
    QTest::addColumn<bool>("azcopy");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<bool>("said");        // the transfer reported its outcome
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("shown");       // its detail was already shown
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");     // on standard error at the end; "" when nothing is added

    QTest::newRow("verified") << false << false << false << true << int(K::Verified) << false << 0 << "";
    // A missing MD5 is no failure: the status stays 0, so scripts go on, and the doubt is told in
    // words alone.
    QTest::newRow("no MD5 to verify by") << true << false << false << true << int(K::Unverified) << false << 0
                                         << "Not verified";
    QTest::newRow("nothing in the folder") << false << true << false << true << int(K::Empty) << false << 3
                                           << "Nothing to download";
    // The detail is already on the screen, so the final message must be empty or the user would
    // read the same reason twice.
    QTest::newRow("no such blob") << false << false << false << true << int(K::NotFound) << true << 3 << "";
    QTest::newRow("digest differs") << true << false << false << true << int(K::Md5Mismatch) << false << 5
                                    << "MD5 differs from the server's";
    QTest::newRow("paused") << false << false << true << true << int(K::Paused) << false << 130 << "continue where";
    // The status matches the built-in engine's pause, but the advice differs: with AzCopy a single
    // file is fetched from its beginning, so promising to continue would be wrong.
    QTest::newRow("AzCopy paused: a file starts again") << true << false << true << true << int(K::Paused) << false << 130
                                                        << "starts the file again";
    QTest::newRow("aborted") << false << true << false << true << int(K::Aborted) << false << 130 << "Interrupted";
    // The kind here is just a filler: with "said" false no outcome is stored, and the verdict has
    // to come from the interruption.
    QTest::newRow("stopped before it said") << false << false << true << false << int(K::Failed) << false << 130
                                            << "Interrupted";
    QTest::newRow("refused mid-transfer") << false << false << false << true << int(K::Refused) << true << 4 << "";
    QTest::newRow("disk full") << false << false << false << true << int(K::LocalWrite) << true << 6 << "";
    QTest::newRow("destination held") << false << true << false << true << int(K::DestinationBusy) << true << 1 << "";
    QTest::newRow("service busy") << false << true << false << true << int(K::ServiceBusy) << false << 1 << "detail";
    QTest::newRow("network") << true << false << false << true << int(K::Network) << false << 1 << "detail";
    QTest::newRow("tool failed") << true << true << false << true << int(K::Failed) << false << 1 << "detail";
    // A transfer that verified its file before the interruption took effect is a success; the
    // interrupted flag does not turn a reported outcome into 130.
    QTest::newRow("finished as Ctrl-C came") << false << false << true << true << int(K::Verified) << false << 0 << "";
}

// The exit status comes from the outcome's kind alone, whatever its texts say.
void TestCommandLineParts::verdicts()
{
    QFETCH(bool, azcopy);
    QFETCH(bool, folder);
    QFETCH(bool, interrupted);
    QFETCH(bool, said);
    QFETCH(int, kind);
    QFETCH(bool, shown);
    QFETCH(int, status);
    QFETCH(QString, says);
    RunFacts facts;
    facts.azcopy = azcopy;
    facts.folder = folder;
    facts.interrupted = interrupted;
    // Leaving facts.outcome empty stands for a run that ended before the transfer reported
    // anything.
    if (said) {
        download::TransferOutcome o;
        o.kind = download::OutcomeKind(kind);
        o.folder = folder;
        // The texts are chosen to show where a message comes from. Empty has no detail, so
        // "Nothing to download" must be verdictFor()'s own wording, as must the MD5 and pause
        // messages, whose detail is merely "detail". The network row instead expects that detail
        // passed on.
        o.detail = o.kind == download::OutcomeKind::Unverified ? "Not verified: no MD5"
                   : o.kind == download::OutcomeKind::Empty    ? ""
                                                               : "detail";
        o.detailShown = shown;
        facts.outcome = o;
    }
    const Verdict verdict = verdictFor(facts);
    QCOMPARE(int(verdict.status), status);
    // exitCodeFor() must agree with the verdict whenever an outcome was reported. In the one row
    // without an outcome they must differ: Failed maps to 1, while the interrupted run ends with
    // 130.
    QCOMPARE(int(exitCodeFor(download::OutcomeKind(kind))) == status, said);
    // An empty expectation needs its own branch, since contains("") is true for any message and
    // would let unwanted text pass.
    if (says.isEmpty())
        QVERIFY2(verdict.message.isEmpty(), qPrintable(verdict.message));
    else
        QVERIFY2(verdict.message.contains(says), qPrintable(verdict.message));
}

void TestCommandLineParts::figures()
{
    // Units change at 1024, so 1023 stays in whole bytes while 1536 / 1024 gives 1.5 KiB.
    // Durations gain an hours field when needed: 3725 s is 1 h, 2 min and 5 s, with the minutes
    // padded to two digits.
    QCOMPARE(formatBytes(0), QString("0 B"));
    QCOMPARE(formatBytes(1023), QString("1023 B"));
    QCOMPARE(formatBytes(1536), QString("1.5 KiB"));
    QCOMPARE(formatBytes(3LL << 40), QString("3.0 TiB"));
    QCOMPARE(formatDuration(75), QString("1:15"));
    QCOMPARE(formatDuration(3725), QString("1:02:05"));

    ProgressMeter meter;
    meter.update(0, 100 << 20, 0);
    QCOMPARE(meter.text(), QString("0 B of 100.0 MiB  0%"));   // no rate yet
    // The third argument is a time in milliseconds. 10 MiB in 1000 ms is 10 MiB/s, and the 90 MiB
    // still to come take 9 s at that rate.
    meter.update(10 << 20, 100 << 20, 1000);
    QCOMPARE(meter.text(), QString("10.0 MiB of 100.0 MiB  10%  10.0 MiB/s  0:09 left"));
    // A run that continues from a partial file: the bytes it found are no speed.
    meter.update(50 << 20, 200 << 20, 1500);
    // The jump from 10 to 50 MiB came with a new total and is left out. From there 10 MiB more
    // arrived in 1000 ms, which gives 10 MiB/s; counting the jump would show a far higher speed.
    meter.update(60 << 20, 200 << 20, 2500);
    QCOMPARE(meter.bytesPerSecond(), double(10 << 20));

    // Figures that move a wave at a time: the rate is the whole run's, not the last burst's.
    ProgressMeter waves;
    // Set before the first update, so that the average covers the time from the very start,
    // including the seconds in which no bytes are reported.
    waves.averageOverWholeRun();
    for (qint64 s = 0; s <= 30; s += 2)
        waves.update(0, 100 << 20, s * 1000);
    waves.update(40 << 20, 100 << 20, 32000);
    // 40 MiB over 32 s is 1.25 MiB/s, a value a double holds exactly, so comparing for equality
    // works. The text rounds it to 1.3, but the time left uses the exact rate: 60 / 1.25 = 48 s.
    QCOMPARE(waves.bytesPerSecond(), double(40 << 20) / 32);
    QCOMPARE(waves.text(), QString("40.0 MiB of 100.0 MiB  40%  1.3 MiB/s  0:48 left"));
}

// The window's words about Resume and the paused log are not printed; the command line has its own.
void TestCommandLineParts::terminalWords()
{
    Capture out, err;
    // The last two values say whether the output is a terminal and how many columns it has; false
    // and 0 stand for output sent to a file or a pipe.
    TerminalView view({out.file(), err.file(), false, 0});
    view.appendLog("If download fails, resume by attempting the download again to the same location and filename\n");
    view.appendLog("Saving paused job information at download_log.txt\n");
    view.diagnostic("Could not save log. Single file?");
    view.appendLog(download::pausedText());
    view.finish();
    // Both streams are searched together, because an unwanted phrase would be as wrong on standard
    // error as on standard output.
    const QString printed = out.text() + err.text();
    QVERIFY2(!printed.contains("Resume") && !printed.contains("Single file?") && !printed.contains("filename"),
             qPrintable(printed));
    QVERIFY2(out.text().contains("If the download fails, run the same command again"), qPrintable(out.text()));
    QVERIFY2(out.text().contains("Download stopped"), qPrintable(out.text()));
    QVERIFY2(!printed.contains("download_log.txt"), qPrintable(printed));   // the closing line says what was saved
    QCOMPARE(view.logText(), "If download fails, resume by attempting the download again to the same location and "
                             "filename\nSaving paused job information at download_log.txt\n" + download::pausedText());   // the saved log keeps what the window would show
}

void TestCommandLineParts::plainOutput()
{
    Capture out, err;
    TerminalView view({out.file(), err.file(), false, 0});
    view.clearLog();
    view.appendLog("Downloading...\n");
    view.appendLog("\n/data/set.bin\nDownloading 100 MB chunks: ");
    view.reportBytes(0, 2048);
    view.showProgress("0/2");
    view.reportBytes(1024, 2048);
    view.showProgress("1/2");
    view.reportBytes(2048, 2048);
    view.showProgress("2/2");
    view.appendLog("\nWARNING: md5 hash not present on server side, could not verify file integrity");
    view.appendLog("\nDownload Complete!\n");
    // The signature's name is split across two calls, "si" and "g=". Redacting each piece by
    // itself would miss it, so the view has to put the line together before it prints it.
    view.appendLog("tool line https://acct.blob.core.windows.net/data/x?sv=1&si");
    view.appendLog("g=SECRETsig%3D&sp=r\n");
    view.warning("Error", "at https://h/c/b?sig=SECRETsig%3D");
    view.finish();

    // Plain lines: the first progress state and the last, nothing rewritten in place.
    QCOMPARE(out.text(), QString("Downloading...\n\n/data/set.bin\n"
                                 "Downloading 100 MB chunks:  0 B of 2.0 KiB  0%\n"
                                 "Downloading 100 MB chunks: 2/2  2.0 KiB of 2.0 KiB  100%\n"
                                 "\nDownload Complete!\n"
                                 "tool line https://acct.blob.core.windows.net/data/x?sv=1&sig=REDACTED&sp=r\n"));
    // The MD5 warning arrives through the log like any other line, yet goes to standard error,
    // where it is seen even when standard output is redirected. Its leading line break is dropped
    // there.
    QCOMPARE(err.text(), QString("WARNING: md5 hash not present on server side, could not verify file integrity\n"
                                 "Error: at https://h/c/b?sig=REDACTED\n"));
    // One occurrence, not two: the tool's line is in the log with its signature, while the text
    // given to warning() is printed but not added to the log.
    QCOMPARE(view.logText().count("SECRETsig"), 1);   // the log itself is kept as the window keeps it
}

// An engine that publishes whole progress values is drawn from them alone (its older byte reports are
// not drawn again); with AzCopy the tool's own messages make the line, and the runner's values are not
// drawn a second time.
void TestCommandLineParts::wholeProgressValuesDrawOnce()
{
    const auto file = [](qint64 done) {
        download::TransferProgress p;
        p.bytesDone = done;
        p.bytesTotal = 2048;
        p.filesTotal = 1;
        return p;
    };
    {
        Capture out, err;
        TerminalView view({out.file(), err.file(), false, 0});
        view.appendLog("\n/data/set.bin\nDownloading 100 MB chunks: ");
        // The whole value comes before the older byte report, and from then on the view ignores
        // reportBytes(). Drawing both would let a late 1024 replace the 2048 already shown.
        view.reportProgress(file(0));
        view.reportBytes(0, 2048);
        view.showProgress("0/2");
        view.reportProgress(file(2048));
        view.reportBytes(1024, 2048);   // late, and not drawn
        view.showProgress("2/2");
        view.appendLog("\nFile integrity verified!\n");
        download::TransferProgress checked = file(2048);
        checked.verification = download::TransferProgress::Verification::Verified;
        view.reportProgress(checked);   // no new bytes: not drawn again
        view.appendLog("\nDownload Complete!\n");
        view.finish();
        // The first line has no "0/2" because it was drawn by the first whole value, before
        // showProgress() was called. The last has the newest chunk count with the newest bytes.
        QCOMPARE(out.text(), QString("\n/data/set.bin\n"
                                     "Downloading 100 MB chunks:  0 B of 2.0 KiB  0%\n"
                                     "Downloading 100 MB chunks: 2/2  2.0 KiB of 2.0 KiB  100%\n"
                                     "\nFile integrity verified!\n"
                                     "\nDownload Complete!\n"));
    }
    {
        Capture out, err;
        TerminalView view({out.file(), err.file(), false, 0});
        // This has to be set before the runner's first value arrives. Both a file's and a folder's
        // values are then tried, and neither may add a line to the output.
        view.followToolMessages(true);
        view.appendLog("INFO: Scanning...\n");
        view.reportProgress(file(1024));
        download::TransferProgress folder;
        folder.folder = true;
        folder.filesTotal = 3;
        view.reportProgress(folder);
        view.finish();
        QCOMPARE(out.text(), QString("INFO: Scanning...\n"));
    }
}

void TestCommandLineParts::terminalOutput()
{
    Capture out, err;
    // With 40 columns each drawing is cut to 39 characters, hence the texts below that end in the
    // middle of a figure. Filling the last column could make a terminal wrap, and "\r" would then
    // return to the wrong row.
    TerminalView view({out.file(), err.file(), true, 40});
    view.appendLog("\n/data/set.bin\nDownloading 100 MB chunks: ");
    view.reportBytes(0, 2048);
    view.showProgress("1/2");
    view.warning("Warning", "Some files failed.");
    view.showProgress("2/2");
    view.appendLog("\nDone\n");
    view.appendLog("INFO: Scanning...\n0.0 %, 0 Done, 0 Failed, 1 Pending, 0 Skipped, 1 Total\n");
    view.appendLog("100.0 %, 1 Done, 0 Failed, 0 Pending, 0 Skipped, 1 Total\n\nFinal Job Status: Completed\n");

    const QString text = out.text();
    const QStringList lines = text.split('\n');
    // Each state rewrites the line in place; a line never reaches the terminal's last column.
    QCOMPARE(lines.at(2), QString("\rDownloading 100 MB chunks:  0 B of 2.0 \rDownloading 100 MB chunks: 1/2  0 B of "
                                  "\rDownloading 100 MB chunks: 1/2  0 B of "));
    // The warning on standard error came after the progress line was finished, and it went on below.
    QCOMPARE(err.text(), QString("Warning: Some files failed.\n"));
    // Only the start is compared, since the rest of the line is cut by the width. It sits on a row
    // of its own, so the warning did not overwrite it or get overwritten.
    QVERIFY(lines.at(3).startsWith("\rDownloading 100 MB chunks: 2/2"));
    QCOMPARE(lines.at(5), QString("Done"));
    // AzCopy's status lines take the same place in turn; its other lines stay.
    QCOMPARE(lines.mid(6), QStringList({"INFO: Scanning...",
                                        "\r0.0 %, 0 Done, 0 Failed, 1 Pending, 0 S\r100.0 %, 1 Done, 0 Failed, 0 Pending, 0",
                                        "", "Final Job Status: Completed", ""}));
}

namespace {

// MessageContent is a JSON string that may itself hold JSON, so its quotes must be escaped.
// QJsonDocument writes arrays and objects, so the text is wrapped in an array and the brackets cut
// off again. Both placeholders are filled by one arg() call: in chained calls the "%3" of a
// signature ending in "%3D" would be taken for a placeholder.
QString toolJson(const QString &type, const QString &content)
{
    return QString("{\"TimeStamp\":\"2026-01-01T00:00:00Z\",\"MessageType\":\"%1\",\"MessageContent\":%2,"
                   "\"PromptDetails\":{\"PromptType\":\"\"}}\n")
        .arg(type, QString::fromUtf8(QJsonDocument(QJsonArray{content}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
}

// Each chained arg() replaces the lowest placeholder left, so the calls follow the numbers, not
// the places in the text: files goes to %4 and finished to %5, although those stand before the
// byte counts. The figures are quoted because the messages carry numbers as strings.
QString jobFigures(const char *status, qint64 done, qint64 total, int files = 1, int finished = 0)
{
    return QString("{\"ErrorMsg\":\"\",\"JobStatus\":\"%1\",\"FileTransfers\":\"%4\",\"TransfersCompleted\":\"%5\","
                   "\"TransfersFailed\":\"0\",\"TransfersSkipped\":\"0\",\"TotalBytesTransferred\":\"%2\","
                   "\"TotalBytesExpected\":\"%3\",\"FailedTransfers\":null}")
        .arg(status).arg(done).arg(total).arg(files).arg(finished);
}

} // namespace

void TestCommandLineParts::toolJsonOutput_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("plain lines") << false;
    QTest::newRow("terminal") << true;
}

// AzCopy's JSON output becomes its words, the byte progress line and one result line; its figures never
// reach the log that a paused folder saves, its signature never the screen.
void TestCommandLineParts::toolJsonOutput()
{
    QFETCH(bool, terminal);
    Capture out, err;
    // 200 columns leave every line uncut, so the same expectations hold for both rows and the
    // carriage return is what tells them apart.
    TerminalView view({out.file(), err.file(), terminal, 200});
    view.appendLog("If download fails, resume by attempting the download again to the same location and filename\n");
    // Two messages come in one call, so the view must split its input by lines and not take each
    // call for one message. The Init message leaves nothing in the log, as the comparison at the
    // end shows.
    view.appendLog(toolJson("Info", "INFO: Scanning...") +
                   toolJson("Init", "{\"LogFileLocation\":\"/cache/logs/job.log\",\"JobID\":\"x\"}"));
    view.appendLog(toolJson("Progress", jobFigures("InProgress", 0, 200 << 20)));
    view.appendLog(toolJson("Progress", jobFigures("InProgress", 100 << 20, 200 << 20)));
    view.appendLog(toolJson("Error", "failed at https://h/c/b?sv=1&sig=SECRETsig%3D"));
    view.appendLog(toolJson("Progress", jobFigures("InProgress", 200 << 20, 200 << 20)) +
                   toolJson("EndOfJob", jobFigures("Completed", 200 << 20, 200 << 20, 1, 1)));
    view.finish();

    const QString text = out.text();
    QVERIFY2(text.startsWith("If the download fails, run the same command again\nINFO: Scanning...\n"), qPrintable(text));
    QVERIFY2(text.contains("Downloading  0 B of 200.0 MiB  0%"), qPrintable(text));
    QVERIFY2(text.contains("Downloading  200.0 MiB of 200.0 MiB  100%"), qPrintable(text));
    // The line break at the front proves that the result starts on its own line, after the
    // progress line has been ended.
    QVERIFY(text.endsWith("\nFinal Job Status: Completed (1 of 1 files, 0 failed, 0 skipped, 200.0 MiB)\n"));
    QCOMPARE(text.contains('\r'), terminal);
    QVERIFY(!text.contains("TimeStamp"));
    QCOMPARE(err.text(), QString("failed at https://h/c/b?sv=1&sig=REDACTED\n"));
    QVERIFY(!view.logText().contains("TimeStamp"));
    // The three lines are expected directly after one another, which shows that no progress
    // figures were stored between them. The signature stays here, unlike on standard error.
    QVERIFY(view.logText().endsWith("INFO: Scanning...\nfailed at https://h/c/b?sv=1&sig=SECRETsig%3D\n"
                                    "Final Job Status: Completed (1 of 1 files, 0 failed, 0 skipped, 200.0 MiB)\n"));

    // The bytes shown are the written ones: the bytes asked for (BytesOverWire) count whole pieces from the
    // moment their answers begin, and would say 100 % while the pieces are still coming in.
    const auto shown = [](qint64 written, qint64 wire) {
        return parseToolMessage(toolJson("Progress", QString("{\"TotalBytesTransferred\":\"%1\",\"BytesOverWire\":\"%2\","
                                                             "\"TotalBytesExpected\":\"1000\"}").arg(written).arg(wire)))
            .bytesDone;
    };
    QCOMPARE(shown(0, 1000), qint64(0));
    QCOMPARE(shown(800, 1000), qint64(800));
    // Written bytes above the expected total are capped, 1200 of 1000 giving 1000, so the display
    // cannot pass 100 %.
    QCOMPARE(shown(1200, 1300), qint64(1000));
}

void TestCommandLineParts::toolProgressCountsWhatTheToolReceived_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("received");   // -1: the system does not tell
    QTest::addColumn<QString>("shown");
    const qint64 mib = 1 << 20;
    // Of one file, what AzCopy has received, though its written bytes still stand at the first wave.
    QTest::newRow("one file, received") << 1 << 8 * mib << 40 * mib << "40.0 MiB of 100.0 MiB  40%";
    // For one file the larger of the two counts is shown: 60 MiB written beats 40 MiB received, so
    // the line does not fall back when the received count lags.
    QTest::newRow("one file, written ahead") << 1 << 60 * mib << 40 * mib << "60.0 MiB of 100.0 MiB  60%";
    // The received count can exceed the file's size, as 120 of 100 MiB does here, and is cut to
    // the total.
    QTest::newRow("one file, beyond the size") << 1 << 8 * mib << 120 * mib << "100.0 MiB of 100.0 MiB  100%";
    QTest::newRow("one file, not told") << 1 << 8 * mib << qint64(-1) << "8.0 MiB of 100.0 MiB  8%";
    // Of a folder, the written bytes: what it receives holds the listing's pages too.
    QTest::newRow("folder") << 3 << 8 * mib << 40 * mib << "8.0 MiB of 100.0 MiB  8%";
}

void TestCommandLineParts::toolProgressCountsWhatTheToolReceived()
{
    QFETCH(int, files);
    QFETCH(qint64, written);
    QFETCH(qint64, received);
    QFETCH(QString, shown);
    Capture out, err;
    TerminalView view({out.file(), err.file(), false, 200});
    if (received >= 0)
        view.reportToolReceived(0);   // the runner's first look, as the tool starts
    view.appendLog(toolJson("Progress", jobFigures("InProgress", 0, 100 << 20, files)));
    // The count is reported before the next Progress message, so that the state drawn for that
    // message already includes it. With -1 neither report is made, and the view has the written
    // bytes alone.
    if (received >= 0)
        view.reportToolReceived(received);
    view.appendLog(toolJson("Progress", jobFigures("InProgress", written, 100 << 20, files)));
    view.finish();
    const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
    // In plain output the latest state is the one written at the end, so the last line that isn't
    // empty carries the figures to compare.
    QVERIFY2(!lines.isEmpty() && lines.last().contains(shown), qPrintable(out.text()));
}

void TestCommandLineParts::toolFailures_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("firstReason");
    QTest::addColumn<int>("local");
    // The field before the text is the HTTP status; 000 means that there was none. The expected
    // reasons are what follows this prefix, hence the mid(prefix.size()) in the rows below.
    const QString prefix = "2026/12/15 13:11:50 ERR: [P#0-T#0] DOWNLOADFAILED: http://h/c/b?sig=-REDACTED- : 000 : ";
    const QString md5 = prefix + "the MD5 hash of the data, as we received it, did not match the expected value";
    const QString full = prefix + "File Creation Error no space left on device";
    const QString denied = prefix + "File Creation Error open /dest/.azDownload-x-b: permission denied";
    const QString refused = prefix + "403 : This request is not authorized";
    // Here 403 stands in the status field itself and makes the failure a refusal. In the line
    // above the same number is just part of the text after 000, so it counts as Other.
    const QString refusedByStatus = "ERR: DOWNLOADFAILED: http://h/c/b : 403 : This request is not authorized";
    const QString readOnly = prefix + "File Creation Error open /dest/x: read-only file system";
    using K = ToolFailures::Kind;
    using L = download::LocalError;
    QTest::newRow("nothing failed") << QStringList{"2026/12/15 INFO: all fine"} << int(K::None) << "" << int(L::None);
    QTest::newRow("digest") << QStringList{md5} << int(K::Md5Mismatch) << md5.mid(prefix.size()) << int(L::None);
    QTest::newRow("disk full") << QStringList{full} << int(K::LocalWrite) << "File Creation Error no space left on device"
                               << int(L::NoSpace);
    QTest::newRow("not writable") << QStringList{denied} << int(K::LocalWrite) << denied.mid(prefix.size())
                                  << int(L::NoPermission);
    QTest::newRow("read-only") << QStringList{readOnly} << int(K::LocalWrite) << readOnly.mid(prefix.size())
                               << int(L::ReadOnly);
    QTest::newRow("the text names a status, the status is none") << QStringList{refused} << int(K::Other)
                                                                 << "403 : This request is not authorized" << int(L::None);
    QTest::newRow("service refused") << QStringList{refusedByStatus} << int(K::Refused) << "This request is not authorized"
                                     << int(L::None);
    // The kind is picked by weight, whatever the order of the lines, while the reasons keep the
    // log's order, so the first one is still the 403. The local error follows the chosen kind: it
    // is None although a full disk is among the lines.
    QTest::newRow("digest outweighs the rest") << QStringList{refused, full, md5} << int(K::Md5Mismatch)
                                               << "403 : This request is not authorized" << int(L::None);
    QTest::newRow("a full disk outweighs a refusal") << QStringList{refusedByStatus, full} << int(K::LocalWrite)
                                                     << "This request is not authorized" << int(L::NoSpace);
}

void TestCommandLineParts::toolFailures()
{
    QFETCH(QStringList, lines);
    QFETCH(int, kind);
    QFETCH(QString, firstReason);
    QFETCH(int, local);
    const ToolFailures failures = toolFailuresIn(lines);
    QCOMPARE(int(failures.kind), kind);
    QCOMPARE(int(failures.local), local);
    // value(0) returns an empty string when there are no reasons, so the row without failures
    // needs no branch of its own.
    QCOMPARE(failures.reasons.value(0), firstReason);
    // A log that can't be found gives the same result as one without failures, so a caller needs
    // no separate error path.
    QCOMPARE(int(readToolFailures("/no/such/log").kind), int(ToolFailures::Kind::None));
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCommandLineParts)
#include "tst_cliparts.moc"
