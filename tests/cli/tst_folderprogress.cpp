// The command line's one line for a folder download: files finished of those listed so far, bytes, rate,
// and the time left once the listing is complete.
#include <QtTest>

#include "cli/folderprogress.h"

using vellora::cli::FolderProgressLine;
using Progress = download::DownloadView::FolderProgress;
// Lets a Progress travel through a test data column and come back out with QFETCH.
Q_DECLARE_METATYPE(Progress)

class TestFolderProgress : public QObject {
    Q_OBJECT
private slots:
    void line_data()
    {
        // The first sample only sets the base. In the first row the bytes grow from 1 MiB to 21
        // MiB in 2 s, hence 10.0 MiB/s.
        QTest::addColumn<Progress>("first");
        QTest::addColumn<Progress>("second");   // 2 s later
        QTest::addColumn<QString>("text");
        QTest::newRow("still listing: no share and no time left")
            << Progress{10, 5000, 1 << 20, 500 << 20, false} << Progress{1204, 5000, 21 << 20, 500 << 20, false}
            << "Files: 1204 of 5000 listed so far  21.0 MiB of 500.0 MiB  10.0 MiB/s";
        // 10 MiB in 2 s gives 5.0 MiB/s, and the 10 MiB still to come at that rate give 0:02.
        QTest::newRow("listed: share and time left")
            << Progress{10, 5000, 80 << 20, 100 << 20, true} << Progress{20, 5000, 90 << 20, 100 << 20, true}
            << "Files: 20 of 5000  90.0 MiB of 100.0 MiB  90%  5.0 MiB/s  0:02 left";
        // No bytes arrive between the samples and none are left, so the text ends at the share.
        QTest::newRow("finished") << Progress{3, 3, 300, 300, true} << Progress{3, 3, 300, 300, true}
                                  << "Files: 3 of 3  300 B of 300 B  100%";
    }
    void line()
    {
        QFETCH(Progress, first);
        QFETCH(Progress, second);
        QFETCH(QString, text);
        FolderProgressLine line;
        // Before its first update the line has nothing to show.
        QVERIFY(!line.known());
        line.update(first, 1000);
        line.update(second, 3000);
        QCOMPARE(line.text(), text);
    }
};

QTEST_GUILESS_MAIN(TestFolderProgress)
#include "tst_folderprogress.moc"
