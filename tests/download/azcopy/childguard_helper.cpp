// Runs one folder transfer with the AzCopy stand-in of its working directory on a download worker, as
// the program does, and then waits until it is killed. Argument: "system" for the running system's way
// of tying the tool to the program, or "lifeline" for the pipe watcher of the other Unix systems.
#include <QCoreApplication>
#include <QDir>

#include "common/recordingview.h"
#include "download/azcopy/childguard.h"
#include "download/engines.h"
#include "download/transfers.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("lifeline"))
        download::setChildGuardMethod(download::ChildGuardMethod::Lifeline);
    static RecordingView view;
    static download::DownloadFlags flags;
    const QString destination = QDir::current().filePath(QStringLiteral("dest"));
    download::startTransferWorker([destination] {
        download::azcopyDownload(QStringLiteral("link"), destination, true, {}, view, flags);
    });
    return app.exec();
}
