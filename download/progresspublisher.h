#pragma once

#include <QElapsedTimer>

#include "download/downloadview.h"
#include "download/transfer.h"

namespace download {

// Hands a transfer's progress to its view a few times a second at most, and always when told (its
// last report, or a change of verification state). Used by one thread.
class ProgressPublisher {
public:
    static constexpr qint64 kIntervalMs = 200;

    explicit ProgressPublisher(DownloadView &view) : m_view(view) {}

    void publish(const TransferProgress &progress, bool force = false)
    {
        m_last = progress;
        if (!force && m_since.isValid() && m_since.elapsed() < kIntervalMs)
            return;
        m_since.start();
        m_view.reportProgress(progress);
    }
    // The last progress handed in (published or not).
    const TransferProgress &last() const { return m_last; }

private:
    DownloadView &m_view;
    QElapsedTimer m_since;
    TransferProgress m_last;
};

} // namespace download
