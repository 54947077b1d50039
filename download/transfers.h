#pragma once

#include <functional>

class QObject;
class QString;

namespace download {

// Download worker threads. Each transfer gets a new thread that is tracked until its body returns, so
// that closing the program can stop what is still running instead of leaving a tool process behind.
void startTransferWorker(std::function<void()> body);
int runningTransfers();
// Asks every running transfer to stop now: tool processes are killed, the chunked engine stops after its
// current range. Returns at once; poll runningTransfers() (while processing events) to wait.
void stopAllTransfers();
// True between stopAllTransfers() and the end of the last worker that was running then. Engines poll it:
// when it is true they stop their transfer at once and return without touching the screen (the window
// is going away), leaving partial files as they are so that a later run can continue them.
bool stopRequested();

// Hands `object` (without a parent, made on the thread that starts transfers) to the next transfer
// worker: it moves to the worker's thread before the worker runs, the worker may take it by its object
// name, and whatever the worker did not take is deleted on its thread when it ends.
void handToNextWorker(QObject *object);
// On a transfer worker: the object handed to it under `name`, now the caller's; nullptr when none.
QObject *takeHandedObject(const QString &name);
// Deletes what was handed on but no worker started to take (a run that ends before its transfer):
// the connections such objects hold close before the application goes away.
void dropHandedObjects();

} // namespace download
