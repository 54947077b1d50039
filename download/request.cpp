// Stub: replaced by the download request implementation.
#include "download/request.h"
namespace download {
void onDownloadButtonClick(RequestEnvironment &, DownloadView &, DownloadView &, DownloadFlags &, const EngineChoice &) {}
void onPauseButtonClick(DownloadView &, DownloadFlags &) {}
void onAbortButtonClick(DownloadView &, DownloadFlags &) {}
void onResumeButtonClick(RequestEnvironment &, DownloadView &, DownloadView &, DownloadFlags &, const EngineChoice &) {}
}
