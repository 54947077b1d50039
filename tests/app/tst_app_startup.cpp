// Start-up of the real program from a working directory without its resources.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void missingResourceStopsStartUpWithAClearMessage_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("missing");
        QTest::newRow("no data folder") << QStringList{} << "image_only.png";
        QTest::newRow("no logo") << QStringList{"icon.ico", "image_only.png"}
                                 << "VelloraFacilityLogoTransparentBackground_100.png";
        QTest::newRow("splash picture is no image") << QStringList{"icon.ico", "image_only.png:garbage"}
                                                    << "image_only.png";
    }
    void missingResourceStopsStartUpWithAClearMessage()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, missing);
        QTemporaryDir cwd;
        if (!present.isEmpty()) {
            QDir(cwd.path()).mkpath("data");
            for (const QString &entry : present) {
                // A real picture for each file that is present (the icon is not read on this system),
                // or, marked ":garbage", bytes that are no image at all.
                const QString name = entry.section(':', 0, 0);
                if (entry.endsWith(":garbage")) {
                    QFile file(cwd.filePath("data/" + name));
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    file.write("this is not a picture");
                    continue;
                }
                QImage image(8, 8, QImage::Format_ARGB32);
                image.fill(Qt::white);
                QVERIFY(image.save(cwd.filePath("data/" + name), "PNG"));
            }
        }
        QProcess program;
        program.setWorkingDirectory(cwd.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VELLORA_EXECUTABLE), QStringList{});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);   // an error exit, not a crash
        QVERIFY(program.exitCode() != 0);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(err.contains(missing), qPrintable(err));
        QVERIFY2(err.contains(QDir::toNativeSeparators(QDir(cwd.path()).canonicalPath())) ||
                     err.contains(QDir::toNativeSeparators(cwd.path())),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_app_startup.moc"
