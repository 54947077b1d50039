#pragma once

#include <chrono>
#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QNetworkReply>

#include "storage/storageerror.h"

namespace storage {

// When a storage request is tried again, and when it is given up.
//
// A failure is transient when the request may well succeed a moment later: no answer in time (a
// stall), a refused, reset or closed connection, or the HTTP status 408, 429, 500, 502, 503 or 504.
// Every other failure (403, 404, 412, a malformed answer, ...) is final at once. Among the transient
// ones, a service that is busy (429, 500, 502, 503, 504, or a connection it reset or closed in the
// middle of an exchange) is what throttling looks like: such failures are tried again for at least
// `busyPatience` since the first of them, however many attempts that takes; the other transient
// failures `attempts` times in all. Only the failed request is repeated, never what succeeded before.
//
// For a request made by hand (e.g. an asynchronous QNetworkReply):
//   - give the request setTransferTimeout(int(policy.stallTimeout.count())): Qt then aborts a reply
//     that moves no byte for that long (connecting, waiting for the head or within the body), and the
//     reply ends with OperationCanceledError, which isTransient(error) counts as transient (a reply you
//     abort yourself ends the same way: tell the two apart on your side);
//   - a body shorter than its Content-Length may end without an error when the peer closes: count it
//     as busy (the peer cut the answer short);
//   - note when the request first failed; after each failed attempt n (1 for the first), send it again
//     after retryDelay({transient, busy, retryAfter}, n, time since that first failure) when it gives
//     a wait, and end with gaveUpText() when it does not.
// The blocking calls of this library (BlobClient, listBlobs, DataLakeClient, the delegation key) do
// all of that themselves with RetryPolicy::standard().
struct RetryPolicy {
    int attempts = 4;                                // tries of one request in all, the first included
                                                     // (a busy service: at least as many)
    std::chrono::milliseconds busyPatience{60000};   // a busy service is tried again for at least this long
    std::chrono::milliseconds stallTimeout{30000};   // no byte received for this long: abandoned
    std::chrono::milliseconds firstDelay{500};       // back-off before the second attempt
    std::chrono::milliseconds longestBackoff{5000};  // the back-off grows no further than this ...
    std::chrono::milliseconds longestDelay{30000};   // ... and no wait is longer, whatever Retry-After asks

    // How one attempt failed.
    struct Failure {
        bool transient = false;   // another attempt may succeed
        bool busy = false;        // the service answered busy or cut the exchange short (implies transient)
        QByteArray retryAfter;    // the answer's Retry-After header, as sent
    };

    // Whether an answer's status or a reply's network error is worth another attempt, and whether it
    // says that the service is busy.
    static bool isTransientStatus(int httpStatus);
    static bool isTransient(QNetworkReply::NetworkError error);
    static bool isBusyStatus(int httpStatus);
    static bool isBusy(QNetworkReply::NetworkError error);

    // The wait before attempt n (n >= 2): firstDelay doubled for each attempt after the second, at most
    // longestBackoff, with jitter (a random point in the upper half of that). A Retry-After value
    // (delay-seconds or an HTTP date, as the failed answer sent it) makes the wait at least that long,
    // still at most longestDelay.
    std::chrono::milliseconds delayBefore(int attempt, const QByteArray &retryAfter = {},
                                          const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    // After failed attempt n (1 for the first), `triedFor` after the first failed attempt ended: the
    // wait before attempt n + 1, or nothing when the failure is final or it is time to give up.
    std::optional<std::chrono::milliseconds> retryDelay(const Failure &failure, int attemptsMade,
                                                        std::chrono::milliseconds triedFor) const;

    // What a failure's text gains once the request is given up after `attemptsMade` attempts over
    // `triedFor`: says that the service was busy, and how long we tried.
    static QString gaveUpText(bool busy, int attemptsMade, std::chrono::milliseconds triedFor);

    // A Retry-After header's wait from `now`; nothing when the value is not readable.
    static std::optional<std::chrono::milliseconds> parseRetryAfter(const QByteArray &value, const QDateTime &now);

    // The policy of the blocking calls: the values above unless a test changed it with setStandard().
    static RetryPolicy standard();
    static void setStandard(const RetryPolicy &policy);
};

namespace detail {

// Runs op() until it returns, a StorageError that is not transient escapes it, or the policy gives it
// up (the last failure's text then says after how many attempts and how long). The waits in between
// process events (no user input), so a thread that owns reply objects keeps serving them.
template <typename Op>
auto withRetries(const RetryPolicy &policy, Op &&op) -> decltype(op());

void waitBeforeRetry(std::chrono::milliseconds delay);
[[noreturn]] void rethrowSpent(const StorageError &last, int attempts, std::chrono::milliseconds triedFor);
std::chrono::milliseconds sinceStart(const QElapsedTimer &timer);

template <typename Op>
auto withRetries(const RetryPolicy &policy, Op &&op) -> decltype(op())
{
    QElapsedTimer failing;   // since the first failed attempt ended
    for (int attempt = 1;; ++attempt) {
        try {
            return op();
        } catch (const StorageError &e) {
            if (!failing.isValid())
                failing.start();
            const std::chrono::milliseconds triedFor = sinceStart(failing);
            const std::optional<std::chrono::milliseconds> delay =
                policy.retryDelay({e.transient(), e.busy(), e.retryAfter()}, attempt, triedFor);
            if (!delay) {
                if (!e.transient())
                    throw;
                rethrowSpent(e, attempt, triedFor);
            }
            waitBeforeRetry(*delay);
        }
    }
}

} // namespace detail

} // namespace storage
