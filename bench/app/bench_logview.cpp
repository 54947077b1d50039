// Pushes lines of AzCopy-like output through the log view the way the transfer workers do (append, then
// scroll to the end) and prints the throughput. Run: QT_QPA_PLATFORM=offscreen ./bench_logview [lines]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/downloadscreen.h"
#include "app/logview.h"
#include "app/screenview.h"
#include "app/scrolllink.h"

namespace {

QString line(int i)
{
    return QStringLiteral("INFO: %1.0 %%, %2 Done, 0 Failed, 12 Pending, 0 Skipped, %3 Total, "
                          "2-sec Throughput (Mb/s): 812.4417 data/run-%4/sample_%5.fastq.gz\n")
        .arg(i % 100).arg(i).arg(i + 12).arg(i / 1000).arg(i);
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : status.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? atoi(argv[1]) : 200000;

    // Directly on the UI thread, in a shown view with its linked scrollbar.
    {
        QWidget host;
        host.resize(880, 400);
        auto *log = new vellora::LogView(&host);
        auto *bar = new QScrollBar(Qt::Vertical, &host);
        vellora::linkVerticalScrollBar(log, bar);
        log->setGeometry(10, 0, 850, 390);
        bar->setGeometry(865, 0, 14, 400);
        host.show();
        QCoreApplication::processEvents();
        const long before = residentKiB();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < lines; ++i) {
            log->appendLog(line(i));
            log->scrollLogToEnd();
            if (i % 1000 == 0)
                QCoreApplication::processEvents();   // let it paint now and then, as the event loop would
        }
        const qsizetype chars = log->wholeText().size();   // takes in whatever still waits
        QCoreApplication::processEvents();                  // and draws the end
        const double s = clock.nsecsElapsed() / 1e9;
        std::printf("log view, UI thread: %d lines in %.2f s = %.0f lines/s (target >= 20000); "
                    "text %lld chars, memory +%ld MiB\n",
                    lines, s, lines / s, static_cast<long long>(chars),
                    (residentKiB() - before) / 1024);
    }

    // From a worker thread through the screen's blocking queued calls.
    {
        QWidget window;
        window.resize(900, 768);
        auto *screen = new vellora::DownloadScreen(&window);   // needs data/ in the working directory
        screen->setGeometry(0, 0, 900, 768);
        screen->layOut(QStringLiteral("code"));
        window.show();
        vellora::ScreenView view(screen, &window);
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        std::thread worker([&] {
            for (int i = 0; i < lines; ++i) {
                view.appendLog(line(i));
                view.scrollLogToEnd();
            }
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worker.join();
        view.logText();
        QCoreApplication::processEvents();
        const double s = clock.nsecsElapsed() / 1e9;
        std::printf("log view, worker thread (blocking queued append + scroll): %d lines in %.2f s = %.0f lines/s\n",
                    lines, s, lines / s);
    }
    return 0;
}
