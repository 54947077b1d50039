// Stub: replaced by the worker bookkeeping implementation.
#include "download/transfers.h"
namespace download {
void startTransferWorker(std::function<void()> body) { body(); }
int runningTransfers() { return 0; }
void stopAllTransfers() {}
}
