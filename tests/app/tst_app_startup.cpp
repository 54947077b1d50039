// Start-up from a working directory without the program's resources: the real program writes the
// failure to standard error and waits in a box for the user; the box itself, with its text, is looked at
// in this process.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/startupfailure.h"
#include "settings/platform.h"

namespace {

// The first resource that start-up loads: the window icon on Windows, the splash picture elsewhere.
QString firstResource()
{
    return vellora::operatingSystemName() == QLatin1String("Windows") ? QStringLiteral("icon.ico")
                                                                      : QStringLiteral("image_only.png");
}

bool namesWorkingDirectory(const QString &text, const QString &dir)
{
    return text.contains(QDir::toNativeSeparators(QDir(dir).canonicalPath())) ||
           text.contains(QDir::toNativeSeparators(dir));
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void missingResourceStopsStartUpWithAClearMessage_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("missing");
        QTest::newRow("no data folder") << QStringList{} << firstResource();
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
                // A real picture for each file that is present, or, marked ":garbage", bytes that are no
                // image at all.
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
        QVERIFY(program.waitForStarted(30000));
        QString err;
        QVERIFY(QTest::qWaitFor([&] {
            err += QString::fromLocal8Bit(program.readAllStandardError());
            return err.contains(missing) || program.state() == QProcess::NotRunning;
        }, 30000));
        QVERIFY2(err.contains(missing), qPrintable(err));
        QVERIFY2(namesWorkingDirectory(err, cwd.path()), qPrintable(err));
        // The program has not gone away silently: its box waits for the user (no display to click here).
        QVERIFY(!program.waitForFinished(500));
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        program.waitForFinished(10000);
    }

    // Without a display the program says so and points to the command line; it never aborts.
    void withoutDisplay_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("no display named") << QString();
        QTest::newRow("a display named that is not there") << QStringLiteral(":97");
    }
    void withoutDisplay()
    {
        QFETCH(QString, display);
        QTemporaryDir cwd;
        QProcess program;
        program.setWorkingDirectory(cwd.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VELLORA_EXECUTABLE), QStringList{});
        QVERIFY(program.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(err.contains("the window needs a display"), qPrintable(err));
        QVERIFY2(err.contains("vellora-downloader download CODE DESTINATION"), qPrintable(err));
        QVERIFY2(err.contains("--help"), qPrintable(err));
    }

    // The window that a user who started the program without a console sees.
    void startUpFailureIsShownInABox()
    {
        QTemporaryDir cwd;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons().size();
            box->accept();
        });
        closer.start();
        vellora::AppState state(vellora::Settings{});
        const std::unique_ptr<vellora::MainWindow> window = vellora::createMainWindow(state);
        closer.stop();
        QDir::setCurrent(previous);

        QVERIFY(!window);
        QCOMPARE(title, QStringLiteral("Vellora Downloader"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
        QVERIFY2(text.contains("\"" + firstResource() + "\" is missing"), qPrintable(text));
        QVERIFY2(namesWorkingDirectory(text, cwd.path()), qPrintable(text));
    }
};

QTEST_MAIN(StartupTest)
#include "tst_app_startup.moc"
