#pragma once

#include <QString>

#include "cli/cliexit.h"
#include "cli/cliview.h"

namespace vellora::cli {

// What is known when a transfer has ended.
struct RunFacts {
    SeenOutcome seen;
    bool azcopy = false;        // AzCopy ran it (else the built-in engines)
    bool started = false;       // the request started a transfer
    bool folder = false;        // of a folder (else of one file)
    bool interrupted = false;   // the user asked it to stop
    QString localTrouble;       // after the transfer: why the destination cannot take bytes, "" if it can
};

struct Verdict {
    ExitCode status = Done;
    QString message;   // a closing line for standard error; "" when what was shown says it all
};

Verdict verdictFor(const RunFacts &facts);

} // namespace vellora::cli
