// The progress strip driven by the real engines through the window: the built-in engine and the real
// AzCopy fetch a file and a folder from the Blob emulator over a slowed link, and the strip shows the
// bytes, percentage, rate and time left while they run and the end in one line.
// Needs the Blob emulator and AzCopy (VELLORA_TEST_AZURITE_BLOB_HOST, VELLORA_TEST_AZCOPY).
//
// With VELLORA_WINDOW_SHOTS=DIR it also saves pictures of the window while each transfer runs and when it
// has ended (for a person to look at; run it under a real display, e.g. xvfb-run, QT_SCALE_FACTOR=2 for
// 200 %); VELLORA_WINDOW_SIZE=600x600 gives the window that size once it shows the download screen.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "app/buttonrow.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/logview.h"
#include "app/progressstrip.h"
#include "app/screenview.h"
#include "app/splashscreen.h"
#include "apptestkit.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "common/throttledrelay.h"
#include "download/azcopy/azcopycommand.h"
#include "download/engines.h"

using download::Button;
using download::OutcomeKind;

namespace {

const QString kContainer = QStringLiteral("appstrip");
constexpr qint64 kFileSize = 6 * 1024 * 1024;
// A folder's files of different sizes, 6 MiB in all: over one shared link the small ones end first.
const QList<qint64> kFolderFileKiB{256, 512, 1024, 1536, 2048, 768};
constexpr qint64 kFolderBytes = 6 * 1024 * 1024;
constexpr qint64 kLinkRate = 1500 * 1000;   // bytes per second: a 6 MiB transfer lasts about 4 s
constexpr int kEndTimeoutMs = 120000;

struct Dialogs : vellora::FileDialogs {
    QString file;
    QString folder;
    int asked = 0;
    std::function<void()> onAsk;   // what happens while the dialog is open
    QString pickFolder() override { ++asked; return folder; }
    QString saveAsFile(const QString &) override
    {
        ++asked;
        if (onAsk)
            onAsk();
        return file;
    }
};

// What the strip showed at one moment while the transfer ran.
struct Seen {
    QString amounts, percent, rate, timeLeft, files;
};

QString shotsDir() { return qEnvironmentVariable("VELLORA_WINDOW_SHOTS"); }

void shoot(QWidget *w, const QString &name)
{
    if (shotsDir().isEmpty())
        return;
    const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? QStringLiteral("200") : QStringLiteral("100");
    const QString size = QStringLiteral("%1x%2").arg(w->width()).arg(w->height());
    QDir().mkpath(shotsDir());
    w->grab().save(QDir(shotsDir()).filePath(QStringLiteral("%1-%2-%3.png").arg(name, size, scale)));
}

// The window in code mode with one engine, answering its dialogs, closing (and remembering) its boxes, and
// recording what the strip shows while a transfer runs.
struct StripRun {
    ShellFixture f;
    vellora::ScreenView view;
    Dialogs dialogs;
    vellora::Handlers handlers;
    vellora::DownloadScreen *d;
    QStringList boxes;
    QList<Seen> seen;
    QString shotName;        // while running, the window is saved once past 30 % under this name
    bool shotTaken = false;
    QTimer watch;

    static vellora::Settings settings(bool azcopy)
    {
        vellora::Settings s = ShellFixture::testSettings();
        s.useAzcopy = azcopy;
        return s;
    }

    StripRun(bool azcopy, const QString &azcopyPath)
        : f(settings(azcopy)), view(f.main->downloadScreen(), f.main->window()),
          handlers(f.state, *f.main, view, dialogs, [](const QUrl &) { return false; }), d(f.main->downloadScreen())
    {
        const QDir work(f.dir.path());
        if (azcopy)
            QFile::link(azcopyPath, work.filePath("data/" + *download::azcopyExecutableName(download::operatingSystemName())));
        d->progressStrip()->setOpener([](const QUrl &) { return true; });
        QObject::connect(&watch, &QTimer::timeout, [this] { look(); });
        watch.start(20);
    }

    void look()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + "|" + box->text() + "|" + box->informativeText();
            shoot(box, shotName + QStringLiteral("-box"));
            box->button(QMessageBox::Ok)->click();
            return;
        }
        vellora::ProgressStrip *s = d->progressStrip();
        if (s->showsOutcome() || s->amountsLabel()->text().isEmpty())
            return;
        const Seen now{s->amountsLabel()->text(), s->percentLabel()->text(), s->rateLabel()->text(),
                       s->timeLeftLabel()->text(), s->filesLabel()->fullText()};
        if (seen.isEmpty() || seen.last().amounts != now.amounts || seen.last().timeLeft != now.timeLeft
            || seen.last().files != now.files || seen.last().percent != now.percent)
            seen << now;
        if (!shotTaken && !shotName.isEmpty() && now.percent.section(' ', 0, 0).toInt() >= 30 && !now.timeLeft.isEmpty()) {
            shotTaken = true;
            shoot(f.main->window(), shotName + QStringLiteral("-running"));
        }
    }

    void start(const QString &link)
    {
        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        const QString size = qEnvironmentVariable("VELLORA_WINDOW_SIZE");
        if (!size.isEmpty())
            f.main->window()->resize(size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt());
        d->entry()->setText(link);
        QTest::mouseClick(d->button(Button::Download), Qt::LeftButton);
    }

    // Waits until the transfer has ended and the strip says how.
    bool ended()
    {
        return QTest::qWaitFor([this] { return d->progressStrip()->showsOutcome() && d->button(Button::Download)->isEnabled(); },
                               kEndTimeoutMs);
    }

    QString log() { return d->logOutput()->wholeText(); }
};

QByteArray md5(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }

QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? md5(file.readAll()) : QByteArray();
}

// "4.5 MiB of 6.0 MiB" -> 4.5 MiB in bytes; -1 when the text is not of that form.
qint64 bytesDone(const QString &amounts)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d)?) (B|KiB|MiB|GiB) of "));
    const QRegularExpressionMatch m = form.match(amounts);
    if (!m.hasMatch())
        return -1;
    const int unit = QStringList{"B", "KiB", "MiB", "GiB"}.indexOf(m.captured(2));
    return qint64(m.captured(1).toDouble() * double(1LL << (10 * unit)));
}

// The strip's figures, seen while the transfer ran: bytes of the whole, a percentage that only grows, a
// rate, and a time left no longer than the whole transfer could take; a folder's files too.
void checkRunningFigures(const QList<Seen> &seen, const QString &total, qint64 totalBytes, int files)
{
    QVERIFY2(!seen.isEmpty(), "the strip showed no figures while the transfer ran");
    static const QRegularExpression timeLeft(QStringLiteral("^(\\d+):(\\d\\d) left$"));
    static const QRegularExpression rate(QStringLiteral("^\\d+(\\.\\d)? (B|KiB|MiB)/s$"));
    int lastPercent = 0;
    qint64 lastBytes = 0;
    bool midway = false, withRate = false, withTimeLeft = false, withFiles = false;
    QStringList shown;
    for (const Seen &s : seen)
        shown << s.amounts + " | " + s.percent + " | " + s.rate + " | " + s.timeLeft + " | " + s.files;
    const QString all = shown.join('\n');
    bool withTotal = false;
    for (const Seen &s : seen) {
        // Before the total is known only the bytes so far are shown; once known, it stays.
        if (!s.amounts.contains(" of ")) {
            QVERIFY2(!withTotal && s.percent.isEmpty() && s.timeLeft.isEmpty(), qPrintable(all));
            continue;
        }
        QVERIFY2(s.amounts.endsWith(" of " + total), qPrintable(all));
        withTotal = true;
        const qint64 done = bytesDone(s.amounts);
        QVERIFY2(done >= lastBytes, qPrintable(all));
        lastBytes = done;
        if (!s.percent.isEmpty()) {
            const int percent = s.percent.section(' ', 0, 0).toInt();
            QVERIFY2(percent >= lastPercent, qPrintable(all));
            lastPercent = percent;
            midway = midway || (done > 0 && done < totalBytes);
        }
        if (!s.rate.isEmpty()) {
            QVERIFY2(rate.match(s.rate).hasMatch(), qPrintable(all));
            withRate = true;
        }
        const QRegularExpressionMatch left = timeLeft.match(s.timeLeft);
        if (left.hasMatch()) {
            // At the link's rate the whole transfer takes a few seconds: past the first tenth, when the rate
            // has settled, a time left of minutes is wrong.
            const int seconds = left.captured(1).toInt() * 60 + left.captured(2).toInt();
            QVERIFY2(done * 10 < totalBytes || seconds <= 60, qPrintable(all));
            withTimeLeft = true;
        }
        if (files > 0) {
            static const QRegularExpression filesForm(QStringLiteral("^(\\d+) of (\\d+) files( so far)?$"));
            const QRegularExpressionMatch m = filesForm.match(s.files);
            QVERIFY2(m.hasMatch() || s.files.isEmpty(), qPrintable(all));
            withFiles = withFiles || (m.captured(2).toInt() == files && m.captured(3).isEmpty());
        }
    }
    QVERIFY2(midway, qPrintable("no percentage between the start and the end\n" + all));
    QVERIFY2(withRate, qPrintable("no rate\n" + all));
    QVERIFY2(withTimeLeft, qPrintable("no time left\n" + all));
    if (files > 0)
        QVERIFY2(withFiles, qPrintable("no final count of files\n" + all));
}

} // namespace

class StripEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        VELLORA_REQUIRE_ENV(azcopy, "VELLORA_TEST_AZCOPY");
        VELLORA_REQUIRE_ENV(host, "VELLORA_TEST_AZURITE_BLOB_HOST");
        m_azcopy = azcopy;
        QVERIFY(m_home.isValid());
        // The tool's logs and plans go to a home of this test's own.
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", QDir(m_home.path()).filePath(".cache").toLocal8Bit());
        testsupport::useQuickRetries();
        m_azurite = std::make_unique<testsupport::SharedKeyClient>(host);
        m_relay = std::make_unique<ThrottledRelay>(quint16(QUrl(host).port()), kLinkRate);
        m_file = testsupport::testBytes(kFileSize, 31);
        VELLORA_NO_THROW(m_azurite->createContainer(kContainer));
        VELLORA_NO_THROW(m_azurite->uploadBlob(kContainer, "with md5.bin", m_file));
        VELLORA_NO_THROW(m_azurite->uploadBlob(kContainer, "without md5.bin", m_file, testsupport::Md5::None));
        VELLORA_NO_THROW(m_azurite->createFolderMarker(kContainer, "set"));
        for (int i = 0; i < kFolderFileKiB.size(); ++i) {
            const QByteArray bytes = testsupport::testBytes(kFolderFileKiB[i] * 1024, quint32(100 + i));
            m_folder.insert(QStringLiteral("part-%1.bin").arg(i), bytes);
            VELLORA_NO_THROW(m_azurite->uploadBlob(kContainer, "set/" + m_folder.lastKey(), bytes));
        }
    }

    void cleanupTestCase()
    {
        if (m_azurite)
            VELLORA_NO_THROW(m_azurite->deleteContainer(kContainer));
    }

    // A file, with and without an MD5 on the service, through either engine: the running figures, then the
    // verified or not-verified line and a full bar.
    void fileRunsAndEnds_data()
    {
        QTest::addColumn<bool>("azcopy");
        QTest::addColumn<QString>("blob");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");   // a pattern
        const QString verified = QStringLiteral("^Done, verified \\(MD5 matched\\)$");
        const QString unverified = QStringLiteral("^Done, not verified \\(the service holds no MD5 for this file\\)$");
        QTest::newRow("builtin-verified") << false << "with md5.bin" << int(OutcomeKind::Verified) << verified;
        // The built-in engine checks each range against the MD5 the service sends with it.
        QTest::newRow("builtin-unverified") << false << "without md5.bin" << int(OutcomeKind::Unverified)
                                            << "^Done, verified in transit \\(all \\d+ ranges matched\\)$";
        QTest::newRow("azcopy-verified") << true << "with md5.bin" << int(OutcomeKind::Verified) << verified;
        QTest::newRow("azcopy-unverified") << true << "without md5.bin" << int(OutcomeKind::Unverified) << unverified;
    }
    void fileRunsAndEnds()
    {
        QFETCH(bool, azcopy);
        QFETCH(QString, blob);
        QFETCH(int, kind);
        QFETCH(QString, line);
        StripRun run(azcopy, m_azcopy);
        run.shotName = QStringLiteral("file-%1").arg(QLatin1String(QTest::currentDataTag()));
        run.dialogs.file = run.f.dir.filePath("out/" + blob);
        QDir().mkpath(run.f.dir.filePath("out"));
        run.start(slowLink(blob));
        QVERIFY2(run.ended(), qPrintable(run.log()));
        shoot(run.f.main->window(), run.shotName + QStringLiteral("-end"));
        vellora::ProgressStrip *strip = run.d->progressStrip();
        QVERIFY2(run.boxes.isEmpty(), qPrintable(run.boxes.join('\n')));
        QCOMPARE(fileMd5(run.dialogs.file), md5(m_file));
        QVERIFY2(QRegularExpression(line).match(strip->outcomeLabel()->fullText()).hasMatch(),
                 qPrintable(strip->outcomeLabel()->fullText()));
        QCOMPARE(int(*strip->shownOutcome()), kind);
        QCOMPARE(strip->bar()->value(), 1000);
        checkRunningFigures(run.seen, QStringLiteral("6.0 MiB"), kFileSize, 0);
        QCOMPARE(strip->folderToOpen(), run.f.dir.filePath("out"));
    }

    // A folder through either engine: the files done of all of them beside the bytes while it runs, and
    // every file verified at the end.
    void folderRunsAndEnds_data()
    {
        QTest::addColumn<bool>("azcopy");
        QTest::newRow("builtin") << false;
        QTest::newRow("azcopy") << true;
    }
    void folderRunsAndEnds()
    {
        QFETCH(bool, azcopy);
        StripRun run(azcopy, m_azcopy);
        run.shotName = QStringLiteral("folder-%1").arg(azcopy ? "azcopy" : "builtin");
        run.dialogs.folder = run.f.dir.filePath("dest");
        QDir().mkpath(run.dialogs.folder);
        QUrl url(m_azurite->blobUrl(kContainer, "set"));
        url.setPort(m_relay->port());
        run.start(url.toString(QUrl::FullyEncoded) + "?" +
                  m_azurite->containerSas(kContainer, "rl", QDateTime::currentDateTimeUtc().addSecs(3600)));
        QVERIFY2(run.ended(), qPrintable(run.log()));
        shoot(run.f.main->window(), run.shotName + QStringLiteral("-end"));
        QVERIFY2(run.boxes.isEmpty(), qPrintable(run.boxes.join('\n')));
        for (auto it = m_folder.cbegin(); it != m_folder.cend(); ++it)
            QCOMPARE(fileMd5(run.f.dir.filePath("dest/" + it.key())), md5(it.value()));
        vellora::ProgressStrip *strip = run.d->progressStrip();
        QCOMPARE(strip->bar()->value(), 1000);
        QCOMPARE(int(*strip->shownOutcome()), int(OutcomeKind::Verified));
        QCOMPARE(strip->outcomeLabel()->fullText(), QStringLiteral("Done, verified (every MD5 matched): 6 files"));
        checkRunningFigures(run.seen, QStringLiteral("6.0 MiB"), kFolderBytes, int(kFolderFileKiB.size()));
    }

    // The blob goes away after the code was checked, while the user chooses where to save it: the strip
    // ends with the failure, in one line.
    void fileFails_data()
    {
        QTest::addColumn<bool>("azcopy");
        QTest::addColumn<QString>("line");
        QTest::newRow("builtin") << false << "Failed: nothing is at this address";
        // AzCopy lists a blob it does not find, which its blob code may not; its own words say so, and the
        // runner points to its log (in the line's tool tip).
        QTest::newRow("azcopy") << true << "Failed: AzCopy ended without reporting a result";
    }
    void fileFails()
    {
        QFETCH(bool, azcopy);
        QFETCH(QString, line);
        const QString blob = QStringLiteral("goes away %1.bin").arg(azcopy ? "azcopy" : "builtin");
        VELLORA_NO_THROW(m_azurite->uploadBlob(kContainer, blob, m_file));
        StripRun run(azcopy, m_azcopy);
        run.shotName = QStringLiteral("file-failed-%1").arg(azcopy ? "azcopy" : "builtin");
        run.dialogs.file = run.f.dir.filePath(blob);
        run.dialogs.onAsk = [&] { VELLORA_NO_THROW(m_azurite->deleteBlob(kContainer, blob)); };
        run.start(slowLink(blob));
        QVERIFY2(run.ended(), qPrintable(run.log()));
        shoot(run.f.main->window(), run.shotName + QStringLiteral("-end"));
        vellora::ProgressStrip *strip = run.d->progressStrip();
        QVERIFY2(!QFile::exists(run.dialogs.file), qPrintable(run.log()));
        QVERIFY2(strip->outcomeLabel()->fullText() == line, qPrintable(strip->outcomeLabel()->fullText() + "\n" + run.log()));
        QVERIFY(strip->bar()->value() < 1000);
    }

    // A code that has expired is explained in its box before any dialog; the strip is left as it was.
    void expiredCodeIsRefusedFirst_data() { folderRunsAndEnds_data(); }
    void expiredCodeIsRefusedFirst()
    {
        QFETCH(bool, azcopy);
        StripRun run(azcopy, m_azcopy);
        run.shotName = QStringLiteral("refused-%1").arg(azcopy ? "azcopy" : "builtin");
        run.start(m_azurite->blobLink(kContainer, "with md5.bin", "r", QDateTime::currentDateTimeUtc().addSecs(-3600)));
        QVERIFY(QTest::qWaitFor([&] { return !run.boxes.isEmpty() && run.d->button(Button::Download)->isEnabled(); }, 30000));
        QCOMPARE(run.dialogs.asked, 0);
        QVERIFY2(run.boxes.first().contains("This download code expired on "), qPrintable(run.boxes.first()));
        QVERIFY(!run.d->progressStrip()->showsOutcome());
    }

private:
    QString slowLink(const QString &blob) const
    {
        QUrl url(m_azurite->blobLink(kContainer, blob));
        url.setPort(m_relay->port());
        return url.toString(QUrl::FullyEncoded);
    }

    QString m_azcopy;
    QTemporaryDir m_home;
    std::unique_ptr<testsupport::SharedKeyClient> m_azurite;
    std::unique_ptr<ThrottledRelay> m_relay;
    QByteArray m_file;
    QMap<QString, QByteArray> m_folder;
};

QTEST_MAIN(StripEndToEndTest)
#include "tst_app_strip_e2e.moc"
