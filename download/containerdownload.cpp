// Stub: replaced by the folder downloader.
#include "download/engines.h"
namespace download {
void containerDownload(const QString &, const QString &, const std::optional<QString> &, DownloadView &, DownloadFlags &) {}
}
