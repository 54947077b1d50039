// Names of a folder download: Windows' name rules, run here for every system name over one table, and
// names that differ only in letter case, alone and through a folder download from the Blob emulator.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "common/recordingview.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "download/engines.h"
#include "download/folder/relativepath.h"

class TestRelativePath : public QObject {
    Q_OBJECT
private slots:
    void nameRulesBySystem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onWindows");     // taken when the system is "Windows"
        QTest::addColumn<bool>("elsewhere");     // taken when it is "Linux" or "Darwin"
        const QStringList devices = {"CON", "con.txt", "Prn.tar.gz", "AUX", "nul", "CONIN$", "conout$.log",
                                     "COM1", "com9.txt", "LPT1", "lpt5.dat", "COM0", QStringLiteral("COM\u00B9"),
                                     "NUL .txt", "set/AUX/file.txt"};
        for (const QString &name : devices)
            QTest::newRow(qPrintable("device " + name)) << name << false << true;
        for (const char *c : {"<", ">", ":", "\"", "|", "?", "*"})
            QTest::newRow(qPrintable(QStringLiteral("character %1").arg(c))) << QStringLiteral("data%1x.txt").arg(c) << false << true;
        QTest::newRow("trailing dot") << "report." << false << true;
        QTest::newRow("trailing space") << "report " << false << true;
        QTest::newRow("folder with trailing dot") << "set./x.txt" << false << true;
        // Names that only look like the above.
        for (const char *name : {"CONSOLE.txt", "COM10", "LPT", "com.txt", "xNUL", "aux_data/x", ".hidden", "a.b.c",
                                 "my file 100%.txt"})
            QTest::newRow(name) << QString::fromLatin1(name) << true << true;
        // Refused on every system.
        QTest::newRow("parent") << "a/../b" << false << false;
        QTest::newRow("control character") << "a\tb" << false << false;
        QTest::newRow("backslash") << "a\\b" << false << false;
    }
    void nameRulesBySystem()
    {
        QFETCH(QString, name);
        QFETCH(bool, onWindows);
        QFETCH(bool, elsewhere);
        for (const QString system : {"Windows", "Linux", "Darwin"}) {
            QString why;
            const std::optional<QString> taken = download::safeRelativePath(name, &why, system);
            const bool expected = system == "Windows" ? onWindows : elsewhere;
            QVERIFY2(taken.has_value() == expected, qPrintable(system + ": " + why));
            QCOMPARE(why.isEmpty(), expected);
            if (taken)
                QCOMPARE(*taken, name);
        }
    }

    void caseOnlyDuplicates()
    {
        download::FolderNames names;
        QCOMPARE(names.claim("set/Report.txt"), QString());
        QCOMPARE(names.claim("set/Report.txt"), QString());   // the same name again is the same file
        QVERIFY(names.claim("set/report.TXT").contains("only in letter case"));
        QVERIFY(names.claim("SET/REPORT.txt").contains("only in letter case"));
        QCOMPARE(names.claim("other/report.txt"), QString());
        // The same letters in another Unicode form: "é" as one character and as "e" with an accent.
        QCOMPARE(names.claim(QStringLiteral("caf\u00E9.txt")), QString());
        QVERIFY(!names.claim(QStringLiteral("CAFE\u0301.txt")).isEmpty());
    }

    // Through a folder download: the first of two such names is downloaded, the other is a failure of
    // its own, and the folder holds one file with the first one's bytes.
    void caseOnlyDuplicatesInAFolderDownload()
    {
        const QString endpoint = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB");
        if (endpoint.isEmpty())
            QSKIP("VELLORA_TEST_AZURITE_BLOB is not set: start the test services (tests/services/services.sh) or use ./test.sh");
        testsupport::SharedKeyClient store(endpoint);
        const QString container = QStringLiteral("casenames");
        store.deleteContainer(container);
        store.createContainer(container);
        store.uploadBlob(container, "set/Data.csv", testsupport::testBytes(300, 1));
        store.uploadBlob(container, "set/data.csv", testsupport::testBytes(300, 2));   // same length
        store.uploadBlob(container, "set/other.csv", testsupport::testBytes(10, 3));
        const QString link = store.containerUrl(container) + "/set?"
                             + store.containerSas(container, "rl", QDateTime::currentDateTimeUtc().addSecs(3600));

        QTemporaryDir dir;
        RecordingView view;
        download::DownloadFlags flags;
        // Twice: a second run into the same folder must not take the first file for the second.
        for (int run = 0; run < 2; ++run) {
            view.clearLog();
            download::containerDownload(link, dir.path(), std::nullopt, {}, view, flags);
            const QString log = view.logText();
            QVERIFY2(log.contains("Refused \"set/data.csv\": its name differs from that of an earlier file of this folder only in letter case"),
                     qPrintable(log));
            QVERIFY2(log.endsWith("Folder download finished: 2 files done, 1 failed\n"), qPrintable(log));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList({"Data.csv", "other.csv"}));
        QCOMPARE(testsupport::fileBytes(dir.filePath("Data.csv")), testsupport::testBytes(300, 1));
        QCOMPARE(view.warnings().size(), 2);   // one box per run
        store.deleteContainer(container);
    }
};

QTEST_GUILESS_MAIN(TestRelativePath)
#include "tst_relativepath.moc"
