#pragma once

#include <QString>

#include "cli/cliprogress.h"
#include "download/downloadview.h"

namespace vellora::cli {

// The one line of a folder download's overall progress: files finished of those listed so far, bytes,
// rate and, once the listing is complete, the share done and the time left; e.g. "Files: 1204 of 5000
// listed so far  61.4 MiB of 200.0 MiB  12.3 MiB/s", later "Files: 4800 of 5000  190.0 MiB of
// 200.0 MiB  95%  12.3 MiB/s  0:01 left".
class FolderProgressLine {
public:
    void update(const download::DownloadView::FolderProgress &progress, qint64 nowMs);
    bool known() const { return m_known; }
    QString text() const;

private:
    download::DownloadView::FolderProgress m_progress;
    ProgressMeter m_meter;
    bool m_known = false;
};

} // namespace vellora::cli
