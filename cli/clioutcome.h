#pragma once

#include <optional>
#include <QDateTime>
#include <QString>

#include "cli/cliexit.h"
#include "download/transfer.h"

namespace vellora::cli {

// The exit status of each way a transfer can end: the one place that decides it.
ExitCode exitCodeFor(download::OutcomeKind kind);

// What is known when a transfer has ended.
struct RunFacts {
    std::optional<download::TransferOutcome> outcome;   // nothing: the transfer was stopped before it said
    bool azcopy = false;        // AzCopy ran it (else the built-in engines)
    bool folder = false;        // of a folder (else of one file)
    bool interrupted = false;   // the user asked it to stop
    QDateTime codeExpiry;       // UTC: when the code's signature runs out (its "se"); invalid when it names none
    QDateTime endedUtc;         // when the transfer ended
};

// Whether the service refused the code because it ran out while the download ran: refused (401 or 403)
// once the code's expiry had passed. The service answers an expired signature with AuthenticationFailed
// (its emulator with AuthorizationFailure), so the time decides, not the words: a code refused for any
// other reason was refused by the check before the transfer began.
bool codeExpiredMidway(const RunFacts &facts);

// What the next run of the same command does after an interruption, for the closing line.
QString interruptedText(bool azcopy, bool folder);

struct Verdict {
    ExitCode status = Done;
    QString message;   // a closing line for standard error; "" when what was shown says it all
};

Verdict verdictFor(const RunFacts &facts);

} // namespace vellora::cli
