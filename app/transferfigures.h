#pragma once

#include <QString>

#include "download/ratewindow.h"
#include "download/transfer.h"

namespace vellora {

// What the progress strip says about a running transfer, worked out from its typed progress alone.
struct StripTexts {
    int permille = 0;        // how far the bar is filled, 0 to 1000
    bool barKnown = false;   // false: no total yet, the bar shows that it is busy
    QString amounts;         // "33.6 MiB of 300.0 MiB"
    QString percent;         // "11 %"
    QString rate;            // "4.8 MiB/s"
    QString timeLeft;        // "0:56 left"
    QString files;           // a folder: "3 of 12 files"
};

// Follows one transfer's progress: the figures, and the rate over the last few seconds (the same
// window as the command line's) for the rate and the time left.
class TransferFigures {
public:
    // A new transfer: what is known of the last one is forgotten.
    void restart();
    // `nowMs`: a monotonic clock in milliseconds, when the progress was published.
    void update(const download::TransferProgress &progress, qint64 nowMs);
    bool hasProgress() const { return m_seen; }
    const download::TransferProgress &latest() const { return m_latest; }
    double bytesPerSecond() const { return m_rate.bytesPerSecond(); }
    StripTexts texts() const;

private:
    download::TransferProgress m_latest;
    download::RateWindow m_rate;
    bool m_seen = false;
};

// How a transfer ended, in one line for the strip; its detail (if any) goes to the line's tool tip.
QString outcomeLine(const download::TransferOutcome &outcome);

} // namespace vellora
