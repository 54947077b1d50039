#pragma once

#include <chrono>
#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>

#include "storage/storageerror.h"

namespace storage {

// When a storage request is tried again, and when it is given up.
//
// A failure is transient when the request may well succeed a moment later: no answer in time (a
// stall), a refused, reset or closed connection, or the HTTP status 408, 429, 500, 502, 503 or 504.
// Every other failure (403, 404, 412, a malformed answer, ...) is final at once. A transient failure
// is tried again after delayBefore(n), at most `attempts` times in all; only the failed request is
// repeated, never what succeeded before it.
//
// For a request made by hand (e.g. an asynchronous QNetworkReply):
//   - give the request setTransferTimeout(int(policy.stallTimeout.count())): Qt then aborts a reply
//     that moves no byte for that long (connecting, waiting for the head or within the body), and the
//     reply ends with OperationCanceledError, which isTransient(error) counts as transient (a reply you
//     abort yourself ends the same way: tell the two apart on your side);
//   - a body shorter than its Content-Length may end without an error when the peer closes: count it
//     as transient too;
//   - after a failed attempt n (1 for the first), send the request again after
//     retryDelay(transient, n, retryAfterHeader) when it gives a wait.
// The blocking calls of this library (BlobClient, listBlobs, DataLakeClient, the delegation key) do
// all of that themselves with RetryPolicy::standard().
struct RetryPolicy {
    int attempts = 4;                                // tries of one request in all, the first included
    std::chrono::milliseconds stallTimeout{30000};   // no byte received for this long: abandoned
    std::chrono::milliseconds firstDelay{500};       // back-off before the second attempt
    std::chrono::milliseconds longestDelay{30000};   // no wait is longer, whatever Retry-After asks

    // Whether an answer's status or a reply's network error is worth another attempt.
    static bool isTransientStatus(int httpStatus);
    static bool isTransient(QNetworkReply::NetworkError error);

    // The wait before attempt n (n >= 2): firstDelay doubled for each attempt after the second, with
    // jitter (a random point in the upper half of that), at most longestDelay. A Retry-After value
    // (delay-seconds or an HTTP date, as the failed answer sent it) makes the wait at least that long,
    // still at most longestDelay.
    std::chrono::milliseconds delayBefore(int attempt, const QByteArray &retryAfter = {},
                                          const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    // After failed attempt n (1 for the first): the wait before attempt n + 1, or nothing when the
    // failure is not transient or the attempts are spent.
    std::optional<std::chrono::milliseconds> retryDelay(bool transient, int attemptsMade,
                                                        const QByteArray &retryAfter = {}) const;

    // A Retry-After header's wait from `now`; nothing when the value is not readable.
    static std::optional<std::chrono::milliseconds> parseRetryAfter(const QByteArray &value, const QDateTime &now);

    // The policy of the blocking calls: the values above unless a test changed it with setStandard().
    static RetryPolicy standard();
    static void setStandard(const RetryPolicy &policy);
};

namespace detail {

// Runs op() until it returns, a StorageError that is not transient escapes it, or the policy's attempts
// are spent (the last failure's text then says how many attempts were made). The waits in between
// process events (no user input), so a thread that owns reply objects keeps serving them.
template <typename Op>
auto withRetries(const RetryPolicy &policy, Op &&op) -> decltype(op());

void waitBeforeRetry(std::chrono::milliseconds delay);
[[noreturn]] void rethrowSpent(const StorageError &last, int attempts);

template <typename Op>
auto withRetries(const RetryPolicy &policy, Op &&op) -> decltype(op())
{
    for (int attempt = 1;; ++attempt) {
        try {
            return op();
        } catch (const StorageError &e) {
            const std::optional<std::chrono::milliseconds> delay = policy.retryDelay(e.transient(), attempt, e.retryAfter());
            if (!delay) {
                if (!e.transient())
                    throw;
                rethrowSpent(e, attempt);
            }
            waitBeforeRetry(*delay);
        }
    }
}

} // namespace detail

} // namespace storage
