// Stub: replaced by the AzCopy runner.
#include "download/engines.h"
namespace download {
void azcopyDownload(const QString &, const QString &, bool, DownloadView &, DownloadFlags &) {}
}
