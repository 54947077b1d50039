/*
 * Sorts what went wrong in a transfer into one kind that later code can act on. An HTTP status
 * goes through serviceFailure() and a system error number through localFailure(), and both give a
 * FailureCause. When several failures compete, moreTelling() ranks them by kind, and
 * failedOutcome() turns the chosen cause into the outcome that is returned. The functions share no
 * state.
 */
#include "download/failure.h"

#include <cerrno>

namespace download {

FailureCause serviceFailure(int httpStatus, const QString &errorCode)
{
    FailureCause cause;
    cause.httpStatus = httpStatus;
    cause.errorCode = errorCode;
    // A status outside these branches keeps the default kind Failed: 502 stays Failed, while 503
    // becomes ServiceBusy.
    if (httpStatus == 0)
        cause.kind = OutcomeKind::Network;
    else if (httpStatus == 401 || httpStatus == 403)
        cause.kind = OutcomeKind::Refused;
    else if (httpStatus == 404)
        cause.kind = OutcomeKind::NotFound;
    else if (httpStatus == 429 || httpStatus == 500 || httpStatus == 503)
        cause.kind = OutcomeKind::ServiceBusy;
    return cause;
}

LocalError localErrorFor(int osError)
{
    // The constants under #ifdef do not exist on every system. A full quota counts as a full disk.
    switch (osError) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return LocalError::NoSpace;
    case EACCES:
    case EPERM:
        return LocalError::NoPermission;
#ifdef EROFS
    case EROFS:
        return LocalError::ReadOnly;
#endif
    default:
        return LocalError::Other;
    }
}

FailureCause localFailure(int osError)
{
    FailureCause cause;
    cause.kind = OutcomeKind::LocalWrite;
    cause.local = localErrorFor(osError);
    return cause;
}

namespace {

int weight(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Md5Mismatch:
        return 7;
    case OutcomeKind::LocalWrite:
        return 6;
    case OutcomeKind::Refused:
        return 5;
    case OutcomeKind::NotFound:
        return 4;
    case OutcomeKind::DestinationBusy:
        return 3;
    case OutcomeKind::ServiceBusy:
        return 2;
    case OutcomeKind::Network:
        return 1;
    default:
        return 0;
    }
}

} // namespace

bool moreTelling(const FailureCause &a, const FailureCause &b)
{
    // The comparison is strict, so two causes of one kind do not outrank each other. Refused
    // against Network is 5 > 1, thus true.
    return weight(a.kind) > weight(b.kind);
}

TransferOutcome failedOutcome(const FailureCause &cause, const QString &detail, bool detailShown)
{
    TransferOutcome outcome = outcomeOf(cause.kind, detail, detailShown);
    outcome.httpStatus = cause.httpStatus;
    outcome.errorCode = cause.errorCode;
    outcome.local = cause.local;
    return outcome;
}

TransferOutcome outcomeOf(OutcomeKind kind, const QString &detail, bool detailShown)
{
    TransferOutcome outcome;
    outcome.kind = kind;
    outcome.detail = detail;
    outcome.detailShown = detailShown;
    return outcome;
}

} // namespace download
