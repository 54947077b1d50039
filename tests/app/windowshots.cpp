// Pictures of the download screen with its progress strip in each state, for a person to look at:
//   windowshots OUTPUT_DIR      (run it under a real display, e.g. xvfb-run; QT_SCALE_FACTOR=2 for 200 %)
// Not a test: it checks nothing and only writes PNG files.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTreeWidget>

#include "app/downloadscreen.h"
#include "app/logview.h"
#include "app/progressstrip.h"
#include "apptestkit.h"

using download::OutcomeKind;
using download::TransferOutcome;
using download::TransferProgress;

namespace {

// Pending events run first so that layout and style changes made just before have reached the
// widget. The grab renders the widget itself, so windows lying over it do not show. The directory
// must exist already: saving a pixmap creates no folders.
void save(QWidget *w, const QString &dir, const QString &name)
{
    QCoreApplication::processEvents();
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// Feeds eight samples with made-up times, one second apart, so the strip has a history to work
// from without any real waiting. The last one stands at 33.6 of 300 MiB, about 11 %, at a steady
// 4.8 MiB per second.
void fileRunning(vellora::ProgressStrip *strip)
{
    strip->beginTransfer(QStringLiteral("/home/user/Downloads/run-2026-12-17.tar"), false);
    TransferProgress p;
    p.bytesTotal = 300LL << 20;
    p.filesTotal = 1;
    for (int s = 0; s <= 7; ++s) {
        // Multiplying before dividing keeps the rounding below one byte: at s = 7 this gives
        // 35232153, while dividing first would give 35232148.
        p.bytesDone = qint64(s) * (48LL << 20) / 10;
        strip->showProgress(p, s * 1000);
    }
}

// Bytes and files advance at different rates on purpose of the picture: the last sample has 784
// MiB of 12 GiB, about 6 %, but 119 of 1284 files, about 9 %.
void folderRunning(vellora::ProgressStrip *strip)
{
    strip->beginTransfer(QStringLiteral("/home/user/Downloads/run-2026-12-17"), true);
    TransferProgress p;
    p.folder = true;
    // The LL matters: 12 << 30 does not fit a 32-bit int.
    p.bytesTotal = 12LL << 30;
    p.filesTotal = 1284;
    for (int s = 0; s <= 7; ++s) {
        p.bytesDone = qint64(s) * (112LL << 20);
        p.filesDone = s * 17;
        strip->showProgress(p, s * 1000);
    }
}

} // namespace

// The pictures form one sequence on one window, so each state builds on what the steps before it
// left; moving a step changes the later pictures. There is no event loop: events are processed
// only where save() asks for it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The suffix keeps a normal and a scaled run into the same directory from overwriting each
    // other's files.
    const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? QStringLiteral("-200")
                                                                        : QStringLiteral("-100");
    ShellFixture f;
    vellora::DownloadScreen *d = f.main->downloadScreen();
    vellora::ProgressStrip *strip = d->progressStrip();
    QWidget *w = f.main->window();

    f.main->splashDownloadCodeClick();
    // The link is only there to be seen. Nothing presses Download, so no request is made.
    d->entry()->setText(QStringLiteral("https://acct.blob.core.windows.net/data/runs/run-2026-12-17.tar?sv=2022-11-02&se=2026-12-24&sig=..."));
    save(w, out, QStringLiteral("code-idle-900x768") + scale);

    d->logOutput()->appendLog(QStringLiteral("Downloading...\n"));
    // No transfer engine is at work here, so the buttons it would show and hide are set by hand to
    // match each strip state.
    d->showButton(download::Button::Pause, download::Placement::Row);
    d->showButton(download::Button::Abort, download::Placement::Row);
    fileRunning(strip);
    save(w, out, QStringLiteral("code-file-running-900x768") + scale);

    TransferOutcome verified;
    verified.kind = OutcomeKind::Verified;
    strip->showOutcome(verified);
    d->hideButton(download::Button::Pause);
    d->hideButton(download::Button::Abort);
    save(w, out, QStringLiteral("code-file-verified-900x768") + scale);

    w->resize(600, 600);
    // The strip still shows the verified outcome, so the transfer is begun again before the
    // running state is taken at the small size.
    fileRunning(strip);
    d->showButton(download::Button::Pause, download::Placement::Row);
    d->showButton(download::Button::Abort, download::Placement::Row);
    save(w, out, QStringLiteral("code-file-running-600x600") + scale);
    TransferOutcome unverified;
    unverified.kind = OutcomeKind::Unverified;
    strip->showOutcome(unverified);
    d->hideButton(download::Button::Pause);
    d->hideButton(download::Button::Abort);
    save(w, out, QStringLiteral("code-file-unverified-600x600") + scale);

    // Mode "sso" with a few rows in the tree, a folder running and then failing.
    f.main->closeSplash(QStringLiteral("sso"));
    for (const char *name : {"runs", "calibration", "README.txt"}) {
        // The tree given as parent owns the row and deletes it.
        auto *row = new QTreeWidgetItem(d->ssoTree(), QStringList{QString::fromLatin1(name)});
        Q_UNUSED(row);
    }
    w->resize(900, 768);
    folderRunning(strip);
    d->showButton(download::Button::Pause, download::Placement::Row);
    d->showButton(download::Button::Abort, download::Placement::Row);
    save(w, out, QStringLiteral("sso-folder-running-900x768") + scale);
    // Only the size changes between these two pictures; the strip keeps the samples it was fed.
    w->resize(600, 600);
    save(w, out, QStringLiteral("sso-folder-running-600x600") + scale);
    // The outcome carries its own file counts: 611 done and 1 failed, not the 119 of the last
    // progress sample.
    TransferOutcome full;
    full.kind = OutcomeKind::LocalWrite;
    full.local = download::LocalError::NoSpace;
    full.folder = true;
    full.filesDone = 611;
    full.filesFailed = 1;
    strip->showOutcome(full);
    d->hideButton(download::Button::Pause);
    d->hideButton(download::Button::Abort);
    save(w, out, QStringLiteral("sso-folder-diskfull-600x600") + scale);

    // The box a refused code gets before any dialog.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                    QStringLiteral("Could not find a valid Azure Blob file at this URL, wrong link or access expired"),
                    QMessageBox::Ok, w);
    box.setInformativeText(QStringLiteral("This download code expired on 17 December 2026 at 06:33 (05:33 UTC). "
                                          "Ask for a new code."));
    // Shown with show(), because exec() would wait for an answer and the picture would never be
    // taken.
    box.show();
    save(&box, out, QStringLiteral("refused-expired-box") + scale);
    return 0;
}
