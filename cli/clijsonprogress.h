#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <QElapsedTimer>
#include <QString>

#include "cli/cliexit.h"
#include "download/ratewindow.h"
#include "download/transfer.h"

namespace vellora::cli {

// The name a script reads for each way a transfer ends: "verified", "md5Mismatch", ...
QString outcomeName(download::OutcomeKind kind);

// --progress=json: a download's progress as one JSON object per line, for scripts. Lines look like
//   {"event":"progress","bytesDone":..,"bytesTotal":..,"bytesPerSecond":..,"secondsLeft":..,
//    "filesDone":..,"filesTotal":..,"listingDone":..}
// at most once a second (the first value, and a folder's end of listing, at once), and once at the end
//   {"event":"end","outcome":"verified","exitStatus":0}
// An amount not known yet is null. Built from the engines' typed values alone. Safe to call from any
// thread.
class JsonProgress {
public:
    static constexpr qint64 kIntervalMs = 1000;

    explicit JsonProgress(std::FILE *out) : m_out(out) { m_clock.start(); }

    // `steppedBytes`: the engine's byte count moves in large steps (AzCopy's written bytes of a folder);
    // the rate is then the average over the whole run.
    void progress(const download::TransferProgress &progress, bool steppedBytes);
    // The last line: how the command ends. `kind`: the transfer's own outcome where it said one, else
    // taken from the exit status; `codeExpired`: the code ran out during the download.
    void end(std::optional<download::OutcomeKind> kind, ExitCode status, bool codeExpired = false);

private:
    void write(const QByteArray &line);

    std::mutex m_mutex;
    std::FILE *m_out;
    QElapsedTimer m_clock;
    download::RateWindow m_rate;
    qint64 m_lastTotal = -2;
    qint64 m_lastDone = -1;
    qint64 m_lastLineMs = -1;
    bool m_listingDone = false;
    bool m_ended = false;
};

} // namespace vellora::cli
