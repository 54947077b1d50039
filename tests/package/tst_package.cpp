// The program as users get it: the tree `cmake --install` lays out, the Debian package cpack makes from
// the same build, installed into a scratch root by dpkg and removed again, and the installed launcher
// starting the program (far enough to paint the splash screen on Qt's offscreen platform).
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "package/packagetestkit.h"

using namespace packagetest;

// Declares `QString var`, the .deb of this build: skips the test where Debian's packaging tools are
// missing, fails it where cpack fails.
#define REQUIRE_PACKAGE(var)                                                                             \
    if (!debianToolsPresent())                                                                           \
        QSKIP("dpkg-deb or dpkg-shlibdeps (Debian package dpkg-dev) is missing: no .deb can be made");   \
    const QString var = debianPackage();                                                                 \
    QVERIFY2(!var.isEmpty(), m_debFailure.constData())

class PackageTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_scratch;
    QString m_deb;
    QByteArray m_debFailure;

    static bool debianToolsPresent()
    {
        return !QStandardPaths::findExecutable("dpkg-deb").isEmpty() &&
               !QStandardPaths::findExecutable("dpkg-shlibdeps").isEmpty();
    }

    // The .deb of this build, made once by cpack (the program is already built; nothing is rebuilt).
    // "" when cpack failed, with its output in m_debFailure.
    QString debianPackage()
    {
        if (!m_deb.isEmpty() || !m_debFailure.isEmpty())
            return m_deb;
        const QString out = m_scratch.filePath("deb");
        const Run made = run(QStringLiteral(VELLORA_CPACK),
                             {"--config", QStringLiteral(VELLORA_BUILD_DIR "/CPackConfig.cmake"), "-G", "DEB", "-B", out});
        const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
        if (made.code == 0 && debs.size() == 1)
            m_deb = QDir(out).filePath(debs.first());
        else
            m_debFailure = "cpack made no single .deb:\n" + made.out + made.err;
        return m_deb;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        if (QStandardPaths::findExecutable("dpkg").isEmpty())
            QSKIP("not a Debian system (no dpkg): the install layout and the package are Debian's");
    }

    // The install tree: program and data/ together, a launcher on PATH, the menu entry and its icon.
    void installTreeHoldsProgramDataLauncherAndMenuEntry()
    {
        const QString prefix = m_scratch.filePath("install");
        const Run installed = run(QStringLiteral(VELLORA_CMAKE),
                                  {"--install", QStringLiteral(VELLORA_BUILD_DIR), "--prefix", prefix});
        QVERIFY2(installed.code == 0, installed.err.constData());
        QCOMPARE(layoutProblems(prefix), QStringList{});

        // The menu entry is valid, starts the launcher by its name on PATH and names an icon of the theme.
        const QString desktopFile = prefix + "/share/applications/vellora-downloader.desktop";
        if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
            const Run valid = run("desktop-file-validate", {desktopFile});
            QVERIFY2(valid.code == 0 && valid.out.isEmpty(), (valid.out + valid.err).constData());
        }
        QSettings entry(desktopFile, QSettings::IniFormat);
        entry.beginGroup("Desktop Entry");
        QCOMPARE(entry.value("Type").toString(), QString("Application"));
        QCOMPARE(entry.value("Name").toString(), QString("Vellora Downloader"));
        QVERIFY(QFileInfo(prefix + "/bin/" + entry.value("Exec").toString()).isExecutable());
        QVERIFY(QFileInfo::exists(prefix + "/share/icons/hicolor/48x48/apps/" + entry.value("Icon").toString() + ".png"));
        QCOMPARE(entry.value("Terminal").toString(), QString("false"));
    }

    // Started through a link to the launcher from a folder without data/, the program still finds its
    // resources: the launcher changes to the folder that holds data/.
    void launcherStartsTheProgramFromAnyFolder()
    {
        const QString launcher = m_scratch.filePath("install/bin/vellora-downloader");
        if (!QFileInfo::exists(launcher))
            QSKIP("the install tree was not made");
        const QString elsewhere = m_scratch.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere + "/links"));
        QVERIFY(QFile::link(launcher, elsewhere + "/links/vellora-downloader"));
        const QString failure = splashFailure(elsewhere + "/links/vellora-downloader", elsewhere);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Depends lists what the program, AzCopy and the run-time plugins need, no build packages, and every
    // one of them is there on this Debian system.
    void debianPackageDeclaresItsRunTimeDependencies()
    {
        REQUIRE_PACKAGE(deb);
        const Run field = run("dpkg-deb", {"--field", deb, "Depends"});
        QCOMPARE(field.code, 0);
        const QStringList depends = QString::fromUtf8(field.out).trimmed().split(", ");
        const QStringList names = packageNames(depends);
        for (const char *needed : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
                                   "libqt6networkauth6", "libssl3", "fonts-crosextra-carlito", "libsecret-1-0"})
            QVERIFY2(names.contains(needed), qPrintable(names.join(", ")));
        for (const QString &name : names)
            QVERIFY2(!name.endsWith("-dev") && !name.startsWith("qt6-base-dev"), qPrintable(name));
        for (const QString &dependency : depends)
            QVERIFY2(dependencyInstalled(dependency), qPrintable(dependency + " is not installed here"));
    }

    // dpkg installs the package into a scratch root, the installed launcher starts the program, and
    // removing the package leaves nothing behind but dpkg's own records.
    void debianPackageInstallsRunsAndRemovesCleanly()
    {
        REQUIRE_PACKAGE(deb);
        ScratchRoot root(m_scratch.filePath("root"));
        const Run installed = root.install(deb);
        QVERIFY2(installed.code == 0, installed.err.constData());
        QCOMPARE(layoutProblems(root.path() + "/usr"), QStringList{});

        const QString launcher = root.path() + "/usr/bin/vellora-downloader";
        const QString failure = splashFailure(launcher, m_scratch.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const Run removed = root.dpkg({"--remove", "vellora-downloader"});
        QVERIFY2(removed.code == 0, removed.err.constData());
        QCOMPARE(root.filesOutsideDpkgRecords(), QStringList{});
    }

    // lintian finds no error and no warning (what is overridden carries its reason in the package), and
    // the documents a Debian package owes are there: copyright (ours and AzCopy's licence), changelog,
    // manual page.
    void debianPackageIsClean()
    {
        REQUIRE_PACKAGE(deb);
        if (QStandardPaths::findExecutable("lintian").isEmpty())
            QSKIP("lintian is missing (scripts/deps.sh installs it)");
        const Run checked = run("lintian", {"--pedantic", "--info", deb}, {}, 280000);
        QVERIFY2(checked.code >= 0, "lintian did not finish");
        const QString report = QString::fromUtf8(checked.out);
        for (const QString &line : report.split('\n')) {
            QVERIFY2(!line.startsWith("E:") && !line.startsWith("W:"), qPrintable(report));
        }

        const Run contents = run("dpkg-deb", {"--contents", deb});
        for (const char *document : {"./usr/share/doc/vellora-downloader/copyright",
                                     "./usr/share/doc/vellora-downloader/changelog.Debian.gz",
                                     "./usr/share/man/man1/vellora-downloader.1.gz",
                                     "./usr/share/lintian/overrides/vellora-downloader"})
            QVERIFY2(contents.out.contains(document), document);
        const QString unpacked = m_scratch.filePath("unpacked");
        QCOMPARE(run("dpkg-deb", {"--extract", deb, unpacked}).code, 0);
        const QByteArray copyright = testsupport::fileBytes(unpacked + "/usr/share/doc/vellora-downloader/copyright");
        QVERIFY(copyright.contains("Files: usr/lib/vellora-downloader/data/azcopy"));
        QVERIFY(copyright.contains("Copyright (c) Microsoft Corporation"));
        QVERIFY(copyright.contains("Permission is hereby granted, free of charge"));
        const Run page = run("man", {"-l", unpacked + "/usr/share/man/man1/vellora-downloader.1.gz"});
        if (page.code == 0)
            QVERIFY2(page.out.contains("vellora-downloader download"), page.out.constData());
    }

    // The version the program prints (and shows on its splash screen) is the package's, without the
    // "v" and the package revision.
    void oneVersionEverywhere()
    {
        REQUIRE_PACKAGE(deb);
        const Run printed = run(QStringLiteral(VELLORA_BUILD_DIR "/app/vellora-downloader"), {"--version"});
        QCOMPARE(printed.code, 0);
        const QString version = QString::fromUtf8(printed.out).trimmed().section(' ', -1);
        QVERIFY2(version.startsWith('v'), qPrintable(version));
        const Run field = run("dpkg-deb", {"--field", deb, "Version"});
        QCOMPARE(QString::fromUtf8(field.out).trimmed(), version.mid(1) + "-1");
        QVERIFY2(QFileInfo(deb).fileName().contains("_" + version.mid(1) + "-1_"), qPrintable(deb));
    }

    // The installed launcher downloads a code on the command line, without a display, with the AzCopy
    // the package carries; a relative destination is taken from the folder the user is in.
    void installedLauncherDownloadsACode()
    {
        VELLORA_REQUIRE_ENV(azurite, "VELLORA_TEST_AZURITE_BLOB_HOST");
        REQUIRE_PACKAGE(deb);
        ScratchRoot root(m_scratch.filePath("root-download"));
        const Run installed = root.install(deb);
        QVERIFY2(installed.code == 0, installed.err.constData());
        const QString launcher = root.path() + "/usr/bin/vellora-downloader";
        if (!hasCommandLineMode(launcher))
            QSKIP("this build has no command-line mode (vellora-downloader download CODE DESTINATION) yet");

        testsupport::SharedKeyClient storage(azurite);
        VELLORA_NO_THROW(storage.createContainer("package"));
        const QByteArray bytes = testsupport::testBytes(3 * 1024 * 1024 + 17, 14);
        VELLORA_NO_THROW(storage.uploadBlob("package", "report.bin", bytes));

        const QString user = m_scratch.filePath("user");
        QVERIFY(QDir().mkpath(user + "/downloads"));
        const Run fetched = runWithoutDisplay(launcher, {"download", storage.blobLink("package", "report.bin"),
                                                         "downloads/copy.bin"}, user);
        QVERIFY2(fetched.code == 0, (fetched.out + fetched.err).constData());
        QVERIFY(testsupport::fileBytes(user + "/downloads/copy.bin") == bytes);
        QVERIFY(!QFileInfo::exists(root.path() + "/usr/lib/vellora-downloader/downloads"));
        QCOMPARE(root.dpkg({"--remove", "vellora-downloader"}).code, 0);
    }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
