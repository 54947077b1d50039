#pragma once

#include <QString>

#include "download/transfer.h"

namespace download {

// Why a step of a transfer failed, in the terms a front end decides from. Made where the failure
// happens (the answer's status, the failing call's errno) and carried up with its text.
struct FailureCause {
    FailureCause() = default;
    explicit FailureCause(OutcomeKind kind) : kind(kind) {}

    OutcomeKind kind = OutcomeKind::Failed;
    int httpStatus = 0;       // the service's status where it answered
    QString errorCode;        // its x-ms-error-code
    LocalError local = LocalError::None;
};

// The service answered `httpStatus` (0: no answer came at all, the network failed).
FailureCause serviceFailure(int httpStatus, const QString &errorCode = {});
// A local call (open, write, flush, rename, mkdir) failed with the system's error number `osError`.
FailureCause localFailure(int osError);
LocalError localErrorFor(int osError);

// Of two failures of one transfer, whether `a` tells more about it than `b`: a digest that differs, then
// a disk that cannot take the files, a refusal, ... down to any other failure.
bool moreTelling(const FailureCause &a, const FailureCause &b);

// The outcome of a transfer that ended at this failure.
TransferOutcome failedOutcome(const FailureCause &cause, const QString &detail, bool detailShown = false);
TransferOutcome outcomeOf(OutcomeKind kind, const QString &detail = {}, bool detailShown = false);

} // namespace download
