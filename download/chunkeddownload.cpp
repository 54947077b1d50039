// Stub: replaced by the chunked downloader.
#include "download/engines.h"
namespace download {
void chunksDownload(const QString &, const QString &, DownloadView &, DownloadFlags &) {}
}
