// The flush of a partial file on a thread of its own: every mark asked for comes back once a flush that
// began after it has returned, in order, and none after finish(); a flush that fails says why, once.
#include <atomic>
#include <mutex>
#include <QtTest>

#include "download/partial/backgroundsync.h"

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

class TestBackgroundSync : public QObject {
    Q_OBJECT
private slots:
    void marksComeBackInOrderUpToTheLast();
    void nothingComesBackAfterFinish();
    void failedFlushSaysWhy();
};

namespace {

struct Recorder {
    std::mutex mutex;
    QList<qint64> marks;
    QStringList errors;
    download::BackgroundSync::Synced callback()
    {
        return [this](qint64 mark, const QString &error) {
            std::lock_guard<std::mutex> lock(mutex);
            marks << mark;
            if (!error.isEmpty())
                errors << error;
        };
    }
    qint64 last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return marks.isEmpty() ? -1 : marks.last();
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(marks.size());
    }
};

} // namespace

void TestBackgroundSync::marksComeBackInOrderUpToTheLast()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("partial.bin"));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    Recorder recorder;
    download::BackgroundSync sync(file, recorder.callback());
    const QByteArray block(64 * 1024, 'x');
    for (qint64 i = 1; i <= 200; ++i) {
        QCOMPARE(file.write(block), block.size());
        sync.ask(i * block.size());
    }
    sync.ask(5);   // behind what was asked already: nothing more to do
    QTRY_COMPARE_WITH_TIMEOUT(recorder.last(), 200 * block.size(), 60000);
    sync.finish();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    QVERIFY(recorder.errors.isEmpty());
    for (int i = 1; i < recorder.marks.size(); ++i)
        QVERIFY(recorder.marks.at(i) > recorder.marks.at(i - 1));
    QVERIFY(recorder.marks.size() <= 200);
}

void TestBackgroundSync::nothingComesBackAfterFinish()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("partial.bin"));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    Recorder recorder;
    {
        download::BackgroundSync sync(file, recorder.callback());
        QCOMPARE(file.write(QByteArray(1024, 'y')), 1024);
        sync.ask(1024);
        sync.finish();
        const int after = recorder.count();
        sync.ask(2048);   // after finish(): dropped
        QTest::qWait(50);
        QCOMPARE(recorder.count(), after);
        QVERIFY(after <= 1);
    }
}

void TestBackgroundSync::failedFlushSaysWhy()
{
#ifdef Q_OS_LINUX
    // A pipe cannot be flushed to disk: the system says so, and no flush is tried after that.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    QFile pipe;
    QVERIFY(pipe.open(fds[1], QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle));
    Recorder recorder;
    download::BackgroundSync sync(pipe, recorder.callback());
    sync.ask(1);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.last(), qint64(1), 60000);
    sync.ask(2);
    QTest::qWait(50);
    sync.finish();
    ::close(fds[0]);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    QCOMPARE(recorder.marks, QList<qint64>({1}));
    QCOMPARE(recorder.errors.size(), 1);
    QVERIFY2(recorder.errors.first().startsWith("could not flush "), qPrintable(recorder.errors.first()));
#else
    QSKIP("needs a pipe's descriptor, which only Linux's fdatasync refuses this way");
#endif
}

QTEST_GUILESS_MAIN(TestBackgroundSync)
#include "tst_backgroundsync.moc"
