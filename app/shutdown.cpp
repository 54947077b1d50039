/*
 * Sets the shutdown flag, asks the transfers to stop, then alternates event processing and short
 * sleeps until none runs or the time is up.
 */
#include "app/shutdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/screenview.h"
#include "download/transfers.h"

namespace vellora {

int stopTransfersAndWait(ScreenView &view, int limitMs)
{
    // Comes first so that the events processed below open no new warning box.
    view.setShuttingDown();
    download::stopAllTransfers();
    QElapsedTimer clock;
    clock.start();
    while (download::runningTransfers() > 0 && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return download::runningTransfers();
}

} // namespace vellora
