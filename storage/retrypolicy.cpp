#include "storage/retrypolicy.h"

#include <algorithm>
#include <mutex>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include "storage/httpexchange.h"

namespace storage {

namespace {

std::mutex &standardMutex()
{
    static std::mutex m;
    return m;
}

RetryPolicy &standardPolicy()
{
    static RetryPolicy policy;
    return policy;
}

} // namespace

bool RetryPolicy::isTransientStatus(int httpStatus)
{
    switch (httpStatus) {
    case 408: case 429: case 500: case 502: case 503: case 504:
        return true;
    default:
        return false;
    }
}

bool RetryPolicy::isTransient(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:   // what a transfer timeout ends with
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:      // among others, a connection reset
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

bool RetryPolicy::isBusyStatus(int httpStatus)
{
    switch (httpStatus) {
    case 429: case 500: case 502: case 503: case 504:
        return true;
    default:
        return false;
    }
}

bool RetryPolicy::isBusy(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownNetworkError:      // among others, a connection reset
        return true;
    default:
        return false;
    }
}

std::optional<std::chrono::milliseconds> RetryPolicy::parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(std::min<qint64>(seconds, 86400) * 1000));
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    const QDateTime at = detail::parseHttpDate(text);
    if (!at.isValid())
        return std::nullopt;
    return std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(at)));
}

std::optional<std::chrono::milliseconds> RetryPolicy::retryDelay(const Failure &failure, int attemptsMade,
                                                                 std::chrono::milliseconds triedFor) const
{
    if (!failure.transient && !failure.busy)
        return std::nullopt;
    const bool attemptsLeft = attemptsMade < attempts;
    if (!attemptsLeft && !(failure.busy && triedFor < busyPatience))
        return std::nullopt;
    return delayBefore(attemptsMade + 1, failure.retryAfter);
}

QString RetryPolicy::gaveUpText(bool busy, int attemptsMade, std::chrono::milliseconds triedFor)
{
    const QString attemptsText = QString::number(attemptsMade);
    if (!busy)
        return QStringLiteral(" (gave up after %1 attempts)").arg(attemptsText);
    const QString seconds = QString::number(qRound64(double(triedFor.count()) / 1000.0));
    return QStringLiteral(" (the service was busy: gave up after trying for %1 s, %2 attempts)").arg(seconds, attemptsText);
}

std::chrono::milliseconds RetryPolicy::delayBefore(int attempt, const QByteArray &retryAfter, const QDateTime &now) const
{
    using std::chrono::milliseconds;
    const qint64 longest = std::max<qint64>(0, longestDelay.count());
    const qint64 ceiling = std::min(longest, std::max<qint64>(0, longestBackoff.count()));
    qint64 full = std::max<qint64>(0, firstDelay.count());
    for (int n = 2; n < attempt && full < ceiling; ++n)
        full *= 2;
    full = std::min(full, ceiling);
    // Jitter: somewhere in [full / 2, full], so clients that failed together do not come back together.
    qint64 wait = full / 2 + (full - full / 2 > 0 ? qint64(QRandomGenerator::global()->bounded(quint64(full - full / 2 + 1))) : 0);
    if (const std::optional<milliseconds> asked = parseRetryAfter(retryAfter, now))
        wait = std::max<qint64>(wait, asked->count());
    return milliseconds(std::min(wait, longest));
}

RetryPolicy RetryPolicy::standard()
{
    std::lock_guard<std::mutex> lock(standardMutex());
    return standardPolicy();
}

void RetryPolicy::setStandard(const RetryPolicy &policy)
{
    std::lock_guard<std::mutex> lock(standardMutex());
    standardPolicy() = policy;
}

namespace detail {

void waitBeforeRetry(std::chrono::milliseconds delay)
{
    if (delay.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(delay, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void rethrowSpent(const StorageError &last, int attempts, std::chrono::milliseconds triedFor)
{
    StorageError spent(last.text() + RetryPolicy::gaveUpText(last.busy(), attempts, triedFor), last.httpStatus(),
                       last.errorCode());
    spent.markTransient();
    if (last.busy())
        spent.markBusy();
    spent.setRetryAfter(last.retryAfter());
    spent.setServiceDate(last.serviceDate());
    if (last.noAnswer())
        spent.markNoAnswer();
    spent.setGaveUp();
    throw spent;
}

std::chrono::milliseconds sinceStart(const QElapsedTimer &timer)
{
    return std::chrono::milliseconds(timer.isValid() ? timer.elapsed() : 0);
}

} // namespace detail

} // namespace storage
