// A folder code whose files the destination's disk cannot take is refused through the real screen
// before any transfer starts: the "Error" box says what it needs and what is free, nothing is written,
// and "Download Now" (or Resume, after a pause) can be pressed again. Needs the Blob emulator (VELLORA_TEST_AZURITE_BLOB) and root
// (a small tmpfs).
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "app/buttonrow.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/screenview.h"
#include "app/splashscreen.h"
#include "apptestkit.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "download/transfers.h"

using download::Button;

namespace {

// Runs one refused folder download per engine setting, from entering a code on the screen to the
// error box, then repeats it through Resume. Two 10 MiB blobs face a 16 MiB disk, so each file
// alone would fit and just their sum, 20.0 MiB, is too large. FolderAnswer stands in for the
// folder dialog and counts how often it is asked, which shows whether a press asked for a place or
// reused one. Setup must go in order: blobs, settings, fixture, mount, then handlers.
struct FolderAnswer : vellora::FileDialogs {
    QString folder;
    int asked = 0;
    QString pickFolder() override
    {
        ++asked;
        return folder;
    }
    QString saveAsFile(const QString &) override { return {}; }
};

} // namespace

class FolderSpaceTest : public QObject {
    Q_OBJECT
private slots:
    void folderTooLargeForItsDiskIsRefusedFirst_data()
    {
        // The refusal has to be the same whichever engine would do the transfer, so the whole test
        // runs once per setting.
        QTest::addColumn<bool>("useAzcopy");
        QTest::newRow("builtin") << false;
        QTest::newRow("azcopy") << true;
    }

    void folderTooLargeForItsDiskIsRefusedFirst()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, useAzcopy);
        VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_BLOB");
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        testsupport::SharedKeyClient azurite(endpoint);
        VELLORA_NO_THROW({
            azurite.createContainer("appspace");
            azurite.createFolderMarker("appspace", "set");
            azurite.uploadBlob("appspace", "set/a.bin", testsupport::testBytes(10 * 1024 * 1024, 61));
            azurite.uploadBlob("appspace", "set/deep/b.bin", testsupport::testBytes(10 * 1024 * 1024, 62));
        });
        const auto cleanUp = qScopeGuard([&] { azurite.deleteContainer("appspace"); });

        vellora::Settings settings = ShellFixture::testSettings();
        // Set before the fixture is built, because the fixture takes the settings in its
        // constructor.
        settings.useAzcopy = useAzcopy;
        ShellFixture f(settings);
        const QString disk = f.dir.filePath("disk");
        QVERIFY(QDir().mkpath(disk));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", disk}) != 0)
            QSKIP("could not mount a tmpfs here");
        // Declared after f, so it runs before f is destroyed and the mount is gone from f.dir by
        // then.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });

        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        FolderAnswer dialogs;
        // This folder does not exist yet; the empty listing checked below also proves that the
        // refusal did not create it.
        dialogs.folder = disk + "/dest";
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, [](const QUrl &) { return false; });
        vellora::DownloadScreen *d = f.main->downloadScreen();
        BoxCloser closer;

        QTest::mouseClick(f.main->splash()->downloadCodeButton(), Qt::LeftButton);
        // The "l" permission is needed beside "r" because a folder's blobs have to be listed
        // before their sizes can be added up.
        d->entry()->setText(azurite.blobUrl("appspace", "set") + "?"
                            + azurite.containerSas("appspace", "rl", QDateTime::currentDateTimeUtc().addSecs(3600)));
        QTest::mouseClick(d->button(Button::Download), Qt::LeftButton);

        QCOMPARE(dialogs.asked, 1);
        QCOMPARE(closer.seen.size(), 1);
        // The free amount varies with the file system's own overhead, so the text is compared
        // around it and not as a whole.
        QVERIFY2(closer.seen.first().startsWith("Error|The download needs 20.0 MiB, but only ")
                     && closer.seen.first().endsWith(" are free on " + QDir::toNativeSeparators(dialogs.folder)
                                                     + ". Free some space there, or choose another place."),
                 qPrintable(closer.seen.first()));
        QCOMPARE(download::runningTransfers(), 0);
        QVERIFY(d->button(Button::Download)->isEnabled());
        QVERIFY(!d->buttonRow().isShown(d->button(Button::Pause)));
        QCOMPARE(QDir(disk).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        // A Resume (of a download paused into that folder) meets the same box, and is offered again for
        // the same folder rather than leaving a Pause with nothing to pause.
        f.state.flags.setSaveDirectoryResume(dialogs.folder);
        view.showButton(Button::Resume, download::Placement::Default);
        QTest::mouseClick(d->button(Button::Resume), Qt::LeftButton);
        // Still 1: Resume took the folder from the flags and did not open the dialog again.
        QCOMPARE(dialogs.asked, 1);
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.last(), closer.seen.first());
        QCOMPARE(download::runningTransfers(), 0);
        QVERIFY(d->buttonRow().isShown(d->button(Button::Resume)));
        QVERIFY(!d->buttonRow().isShown(d->button(Button::Pause)));
        QCOMPARE(f.state.flags.resumeRequested.load(), 0);
        // The folder is stored again after the refusal, so a further Resume still has its
        // destination.
        QCOMPARE(f.state.flags.takeSaveDirectoryResume(), dialogs.folder);
#else
        QSKIP("a small file system is mounted on Unix only");
#endif
    }
};

QTEST_MAIN(FolderSpaceTest)
#include "tst_app_folderspace.moc"
