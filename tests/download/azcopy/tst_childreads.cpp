// What a running child has read, as the system counts it: it grows with what the child reads after the
// first look, and is unknown for a process that has gone.
#include <QtTest>

#include "download/azcopy/childreads.h"

class TestChildReads : public QObject {
    Q_OBJECT
private slots:
    void readsOfARunningChildAreCounted();
};

void TestChildReads::readsOfARunningChildAreCounted()
{
#ifndef Q_OS_LINUX
    QSKIP("only Linux tells what another process has read");
#else
    // `cat` reads what comes on its standard input: 8 MiB, fed after the first look.
    constexpr qint64 kRead = 8 << 20;
    QProcess child;
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QStringLiteral("cat"), QStringList());
    QVERIFY(child.waitForStarted());
    const download::ToolReads reads(child.processId());
    QVERIFY(reads.sinceStart() >= 0 && reads.sinceStart() < (64 << 10));
    const QByteArray block(1 << 20, 'r');
    for (qint64 fed = 0; fed < kRead; fed += block.size()) {
        child.write(block);
        QVERIFY(child.waitForBytesWritten(60000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(reads.sinceStart() >= kRead, 60000);
    const qint64 read = reads.sinceStart();
    QVERIFY2(read <= kRead + (1 << 20), qPrintable(QString::number(read)));
    const qint64 pid = child.processId();
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(download::bytesReadByProcess(pid), qint64(-1));
    QCOMPARE(download::bytesReadByProcess(0), qint64(-1));
#endif
}

QTEST_GUILESS_MAIN(TestChildReads)
#include "tst_childreads.moc"
