// Where the folder picker and the save-as dialog open: the user's download folder, else the home folder,
// then the folder last chosen; never the working directory (the install folder once installed). The real
// dialogs run offscreen and are answered by a timer.
#include <functional>
#include <QtTest>
#include <QFileDialog>
#include <QTemporaryDir>

#include "app/filedialogs.h"

namespace {

struct Seen {
    QString folder;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    QStringList selected;
};

// Answers the next dialog: notes where it opened, then chooses `choose` ("" cancels).
void answerNextDialog(Seen &seen, const QString &choose)
{
    auto timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, choose] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            seen.folder = dialog->directory().absolutePath();
            seen.mode = dialog->fileMode();
            seen.accept = dialog->acceptMode();
            seen.selected = dialog->selectedFiles();
            if (choose.isEmpty()) {
                dialog->reject();
            } else {
                if (dialog->fileMode() == QFileDialog::Directory)
                    dialog->setDirectory(choose);   // a folder picker accepts the folder it shows
                else
                    dialog->selectFile(choose);
                static_cast<QDialog *>(dialog)->accept();
            }
            return;
        }
    });
    timer->start();
}

} // namespace

class TestFileDialogs : public QObject {
    Q_OBJECT
private slots:
    void startFolder();
};

void TestFileDialogs::startFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = root.filePath("home");
    const QString downloads = home + "/Downloads";
    const QString install = root.filePath("install");
    for (const QString &dir : {downloads, install + "/data", root.filePath("chosen"), root.filePath("other")})
        QVERIFY(QDir().mkpath(dir));
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());   // no user-dirs.dirs: the default names
    QVERIFY(QDir::setCurrent(install));

    vellora::QtFileDialogs dialogs(nullptr);
    Seen seen;

    // First time: the download folder; the picker is a folder picker; cancelling remembers nothing.
    answerNextDialog(seen, QString());
    QCOMPARE(dialogs.pickFolder(), QString());
    QCOMPARE(seen.folder, downloads);
    QCOMPARE(seen.mode, QFileDialog::Directory);

    // No download folder: the home folder, with the blob's name proposed.
    QVERIFY(QDir(downloads).removeRecursively());
    answerNextDialog(seen, root.filePath("chosen/a b.txt"));
    QCOMPARE(dialogs.saveAsFile("a b.txt"), root.filePath("chosen/a b.txt"));
    QCOMPARE(seen.folder, home);
    QCOMPARE(seen.accept, QFileDialog::AcceptSave);
    QCOMPARE(seen.selected, QStringList{home + "/a b.txt"});

    // Afterwards: the folder last chosen, in either dialog.
    answerNextDialog(seen, root.filePath("other"));
    QCOMPARE(dialogs.pickFolder(), root.filePath("other"));
    QCOMPARE(seen.folder, root.filePath("chosen"));
    answerNextDialog(seen, QString());
    QCOMPARE(dialogs.saveAsFile("x.bin"), QString());
    QCOMPARE(seen.folder, root.filePath("other"));
    QCOMPARE(seen.selected, QStringList{root.filePath("other/x.bin")});
    QVERIFY(seen.folder != install);
}

QTEST_MAIN(TestFileDialogs)
#include "tst_app_filedialogs.moc"
