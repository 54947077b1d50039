// Replacing the destination with the finished partial file: real files (new, replaced, a deep path past
// 260 characters, a refusal that must leave both files alone), the retry on a file another program holds
// (scripted attempts), and Windows' long-path form.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "common/testdata.h"
#include "download/partial/replacefile.h"

using download::ReplaceAttempt;

namespace {

// Gives true only if the file opened and took all the bytes. WriteOnly empties an existing file,
// and closing happens as f goes out of scope, so no handle of the test's own is open when the
// replacement runs. The folder must exist already.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestReplaceFile : public QObject {
    Q_OBJECT
private slots:
    void replacesWithThePartialFile_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("destinationExists");
        QTest::newRow("new destination") << QString() << false;
        QTest::newRow("older file replaced") << QString() << true;
        // 8 folders of 40 characters: the whole path is well past 260 characters.
        QStringList deep;
        // Folder names run from 40 times "a" to 40 times "h": 8 * 40 characters and 7 separators
        // make 327, before the temporary folder and the file name are added.
        for (int i = 0; i < 8; ++i)
            deep << QString(40, QChar('a' + i));
        QTest::newRow("deep path") << deep.join('/') << true;
    }
    void replacesWithThePartialFile()
    {
        QFETCH(QString, folder);
        QFETCH(bool, destinationExists);
        QTemporaryDir dir;
        // mkpath(".") succeeds on the folder that is there already, so the rows without a
        // subfolder need no case of their own.
        QVERIFY(QDir(dir.path()).mkpath(folder.isEmpty() ? "." : folder));
        const QString destination = dir.filePath((folder.isEmpty() ? QString() : folder + "/") + "data.bin");
        // Guards the row itself: with a shorter path it would pass without testing long paths at
        // all.
        if (!folder.isEmpty())
            QVERIFY(destination.size() > 300);
        QVERIFY(writeFile(destination + ".tmp", "new bytes"));
        if (destinationExists)
            QVERIFY(writeFile(destination, "old"));

        // An empty string means success, so a failed comparison prints the error text.
        QCOMPARE(download::replaceFile(destination + ".tmp", destination), QString());
        QCOMPARE(testsupport::fileBytes(destination), QByteArray("new bytes"));
        QVERIFY(!QFile::exists(destination + ".tmp"));
    }

    // The system refuses (the destination is a folder that holds a file): both stay as they were.
    void refusalKeepsBothFiles()
    {
        QTemporaryDir dir;
        const QString destination = dir.filePath("data.bin");
        QVERIFY(QDir(dir.path()).mkpath("data.bin"));
        QVERIFY(writeFile(destination + "/inside", "kept"));
        QVERIFY(writeFile(destination + ".tmp", "partial bytes"));

        const QString error = download::replaceFile(destination + ".tmp", destination);
        // The destination is also the beginning of the ".tmp" name, so looking for it alone would
        // always succeed once the first check has; the " to " in front ties it to the second path.
        QVERIFY2(error.contains(destination + ".tmp") && error.contains(" to " + destination), qPrintable(error));
        QCOMPARE(testsupport::fileBytes(destination + ".tmp"), QByteArray("partial bytes"));
        QCOMPARE(testsupport::fileBytes(destination + "/inside"), QByteArray("kept"));
    }

    // A file held by another program: tried again with growing pauses, for a few seconds at most.
    void retriesWhileAnotherProgramHoldsAFile_data()
    {
        QTest::addColumn<int>("heldAttempts");   // attempts refused as held before the one that succeeds
        QTest::addColumn<bool>("otherFailure");  // a failure that no wait mends
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("attempts");
        QTest::newRow("held twice, then free") << 2 << false << true << 3;
        // 1000 is more than the attempts allowed, so the file is held to the end and the 12 calls
        // are the limit of the retry loop.
        QTest::newRow("held throughout") << 1000 << false << false << 12;
        QTest::newRow("refused outright") << 0 << true << false << 1;
    }
    void retriesWhileAnotherProgramHoldsAFile()
    {
        QFETCH(int, heldAttempts);
        QFETCH(bool, otherFailure);
        QFETCH(bool, succeeds);
        QFETCH(int, attempts);
        int calls = 0;
        QStringList seen;
        std::chrono::milliseconds paused{0};
        const download::ReplaceStep step = [&](const QString &from, const QString &to) {
            ++calls;
            seen << from + " -> " + to;
            ReplaceAttempt a;
            if (otherFailure) {
                // Sets the error but not the transient mark, which is what has to end the loop
                // after one call.
                a.error = "No such file or directory";
            } else if (calls <= heldAttempts) {
                a.transient = true;
                a.error = "The process cannot access the file because it is being used by another process.";
            } else {
                a.done = true;
            }
            return a;
        };
        // The pause function only adds up what it is asked to wait, so the test checks seconds of
        // waiting without spending them.
        const QString error =
            download::replaceFileWith("p.tmp", "p", step, [&](std::chrono::milliseconds ms) { paused += ms; });
        QCOMPARE(calls, attempts);
        QCOMPARE(seen.first(), "p.tmp -> p");
        QCOMPARE(error.isEmpty(), succeeds);
        QVERIFY(paused.count() < 5000);
        if (!succeeds) {
            QVERIFY2(error.startsWith("could not move p.tmp to p: "), qPrintable(error));
            // The scripted error says "another process", so the words "another program" can only
            // come from replaceFileWith, which must add them for held files alone.
            QCOMPARE(error.contains("another program"), !otherFailure);
        }
        // Only the row held throughout has 12 attempts; with the limit above, its pauses must
        // total from 2000 to 4999 ms.
        if (attempts == 12)
            QVERIFY2(paused.count() >= 2000, "gave up before a scanner could let go");
    }

    void windowsLongPathForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("drive") << R"(C:\data\set1\file.bin)" << R"(\\?\C:\data\set1\file.bin)";
        // The two leading backslashes of a share are replaced by the UNC prefix, not kept behind
        // it.
        QTest::newRow("network share") << R"(\\server\share\set1\file.bin)" << R"(\\?\UNC\server\share\set1\file.bin)";
        QTest::newRow("already long") << R"(\\?\D:\x)" << R"(\\?\D:\x)";
        QTest::newRow("device path") << R"(\\.\D:\x)" << R"(\\.\D:\x)";
    }
    void windowsLongPathForm()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(download::windowsLongPath(path), expected);
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "tst_replacefile.moc"
