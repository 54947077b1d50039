// The fonts an install carries in fonts/ (Carlito where Calibri is missing) reach the program.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "app/bundledfonts.h"

class BundledFontsTest : public QObject {
    Q_OBJECT
private:
    QString carlito() const { return QStringLiteral(VELLORA_CARLITO_DIR "/Carlito-Regular.ttf"); }

private slots:
    void initTestCase()
    {
        if (QStringLiteral(VELLORA_CARLITO_DIR).isEmpty() || !QFile::exists(carlito()))
            QSKIP("Carlito is not installed (Debian package fonts-crosextra-carlito)");
    }

    // Font files are registered, anything else in the folder is passed over, a missing folder is none.
    void loadsTheFontFilesOfAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(carlito(), dir.filePath("Carlito-Regular.ttf")));
        QFile junk(dir.filePath("broken.ttf"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a font");
        junk.close();
        QFile notes(dir.filePath("README.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();

        QCOMPARE(vellora::loadFontFiles(dir.path()), QStringList{"Carlito"});
        QVERIFY(vellora::loadFontFiles(dir.filePath("missing")).isEmpty());
    }

    // At start-up the program looks in fonts/ of its working directory, beside data/.
    void startUpLoadsFontsBesideData()
    {
        if (QFontDatabase::hasFamily("Calibri"))
            QSKIP("Calibri is installed here, so nothing is loaded");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("fonts"));
        QVERIFY(QFile::copy(carlito(), dir.filePath("fonts/Carlito-Regular.ttf")));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const QStringList loaded = vellora::loadBundledFontsWhereCalibriIsMissing();
        QDir::setCurrent(before);
        QCOMPARE(loaded, QStringList{"Carlito"});
    }
};

QTEST_MAIN(BundledFontsTest)
#include "tst_bundledfonts.moc"
