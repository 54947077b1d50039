#pragma once

#include <functional>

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

} // namespace download
