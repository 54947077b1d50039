#pragma once

namespace vellora::cli {

// Counts Ctrl-C (SIGINT), termination requests (SIGTERM; Ctrl-Break on Windows) and a closed terminal
// (SIGHUP) from the moment it is made until it goes, instead of letting them end the process. The
// handler only counts; the command polls stopRequests() and decides.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    int stopRequests() const;
};

} // namespace vellora::cli
