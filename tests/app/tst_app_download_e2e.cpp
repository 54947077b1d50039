// A download from a code through the real screen: Download Now, the worker's changes arriving on the
// screen from its own thread, Pause and Resume pressed by the user, and the file complete at the end.
// Needs the Blob emulator (VELLORA_TEST_AZURITE_BLOB).
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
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
#include "common/testenv.h"

using download::Button;

namespace {

struct AnsweringDialogs : vellora::FileDialogs {
    QString file;
    QStringList proposed;
    QString pickFolder() override { return {}; }
    QString saveAsFile(const QString &initialFileName) override
    {
        proposed << initialFileName;
        return file;
    }
};

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

} // namespace

class DownloadE2eTest : public QObject {
    Q_OBJECT
private slots:
    void codeDownloadWithPauseAndResume()
    {
        VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
        const QByteArray data = pattern(5 * 20 * 1024 * 1024 + 4321);   // six ranges
        testsupport::SharedKeyClient azurite(endpoint);
        VELLORA_NO_THROW(azurite.createContainer("appe2e"));
        VELLORA_NO_THROW(azurite.uploadBlob("appe2e", "runs/sample 1.bin", data));
        const QString link = azurite.blobLink("appe2e", "runs/sample 1.bin");

        vellora::Settings settings = ShellFixture::testSettings();
        settings.useAzcopy = false;   // the built-in downloader: no tool process needed
        ShellFixture f(settings);
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        AnsweringDialogs dialogs;
        dialogs.file = f.dir.filePath("sample 1.bin");
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, [](const QUrl &) { return false; });
        vellora::DownloadScreen *d = f.main->downloadScreen();

        QStringList boxes;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle() + "|" + box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        closer.start(20);

        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        d->entry()->setText(link);   // what the user pastes
        QTest::mouseClick(d->button(Button::Download), Qt::LeftButton);
        QCOMPARE(dialogs.proposed, QStringList{"sample 1.bin"});
        QVERIFY(!d->button(Button::Download)->isEnabled());
        QVERIFY(d->logOutput()->wholeText().startsWith(QStringLiteral("Downloading...\n")));

        // Pause as soon as the worker offers it; it stops after the range it is fetching.
        QTRY_VERIFY_WITH_TIMEOUT(d->buttonRow().isShown(d->button(Button::Pause)), 30000);
        QTest::mouseClick(d->button(Button::Pause), Qt::LeftButton);
        QCOMPARE(f.state.flags.global_pause.load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(d->buttonRow().isShown(d->button(Button::Resume)), 30000);
        QVERIFY(!QFile::exists(dialogs.file));                  // not complete yet
        QVERIFY(QFile::exists(dialogs.file + ".tmp"));          // what it has so far is kept
        QVERIFY(!d->button(Button::Download)->isEnabled());     // stays off while paused
        QVERIFY(d->logOutput()->wholeText().contains(QStringLiteral("DOWNLOAD PAUSED")));

        // Back and forth between the screens changes nothing of the paused transfer.
        QTest::mouseClick(d->backButton(), Qt::LeftButton);
        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        QVERIFY(d->buttonRow().isShown(d->button(Button::Resume)));

        QTest::mouseClick(d->button(Button::Resume), Qt::LeftButton);
        QCOMPARE(dialogs.proposed.size(), 1);                   // the destination was remembered
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dialogs.file) && d->button(Button::Download)->isEnabled(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!d->buttonRow().isShown(d->button(Button::Pause)), 10000);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        QFile out(dialogs.file);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.size(), qint64(data.size()));
        QVERIFY(QCryptographicHash::hash(out.readAll(), QCryptographicHash::Md5) ==
                QCryptographicHash::hash(data, QCryptographicHash::Md5));
        QVERIFY(!QFile::exists(dialogs.file + ".tmp"));
        QVERIFY(!d->logOutput()->wholeText().isEmpty());
        // The strip followed the engine to the end, and "Open folder" opens the file's folder.
        QTRY_COMPARE_WITH_TIMEOUT(d->progressStrip()->bar()->value(), 1000, 10000);
        QCOMPARE(d->progressStrip()->amountsLabel()->text(), QStringLiteral("100.0 MiB of 100.0 MiB"));
        QCOMPARE(d->progressStrip()->folderToOpen(), f.dir.path());
        VELLORA_NO_THROW(azurite.deleteContainer("appe2e"));
    }
};

QTEST_MAIN(DownloadE2eTest)
#include "tst_app_download_e2e.moc"
