#pragma once

#include <QString>

#include "cli/cliexit.h"
#include "cli/clitoolmessages.h"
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
    ToolFailures toolFailures;  // AzCopy: what its log says about the transfers that failed
};

// What the next run of the same command does after an interruption, for the closing line.
QString interruptedText(bool azcopy, bool folder);

struct Verdict {
    ExitCode status = Done;
    QString message;   // a closing line for standard error; "" when what was shown says it all
};

Verdict verdictFor(const RunFacts &facts);

} // namespace vellora::cli
