/*
 * Compares the time a download still needs with the time its code has left, and words the result
 * for the user. check() warns at most once per watch, and spanText() writes both of its times. The
 * closing text for a code that expired midway depends on the engine and on whether a folder was
 * fetched, since these decide what is kept.
 */
#include "cli/cliexpiry.h"

#include <cmath>

#include "storage/sasvalidity.h"

namespace vellora::cli {

std::optional<QString> ExpiryWatch::check(qint64 bytesLeft, double bytesPerSecond, const QDateTime &nowUtc)
{
    if (m_warned || !m_expiry.isValid() || bytesPerSecond <= 0 || bytesLeft <= 0)
        return std::nullopt;
    const qint64 left = nowUtc.secsTo(m_expiry);
    // Rounded up, so a remainder counts as at least 1 s and a code with 0 s left still gets past
    // the next test. 600,000,000 bytes at 100,000 per second need 6000 s; with 3600 s left the
    // text says "1 h" and "1 h 40 min".
    const qint64 needed = qint64(std::ceil(double(bytesLeft) / bytesPerSecond));
    if (needed <= left)
        return std::nullopt;
    m_warned = true;
    if (left <= 0)
        return QStringLiteral("This code has expired; the service may refuse the rest of the download.");
    return QStringLiteral("This code expires in %1; at the current rate the download needs about %2.")
        .arg(spanText(left), spanText(needed));
}

QString spanText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(qMax<qint64>(0, seconds));
    // Rounded to the nearest minute before hours are split off, so 3570 s reads "1 h" and not "60
    // min".
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    // Rounded to the nearest day: 59 h gives 2 days, 60 h gives 3.
    if (hours >= 48)
        return QStringLiteral("%1 days").arg((hours + 12) / 24);
    return rest == 0 ? QStringLiteral("%1 h").arg(hours) : QStringLiteral("%1 h %2 min").arg(hours).arg(rest);
}

QString expiredMidwayText(const QDateTime &expiryUtc, bool azcopy, bool folder)
{
    // Brings its own leading space, so an unknown expiry leaves no gap before the semicolon.
    const QString when = expiryUtc.isValid() ? QStringLiteral(" at ") + storage::localAndUtcText(expiryUtc) : QString();
    if (azcopy && !folder) {
        return QStringLiteral("The download code expired%1; AzCopy cannot take up the part of the file it received. "
                              "Run the same command with a new code to fetch the file again.")
            .arg(when);
    }
    if (azcopy) {
        return QStringLiteral("The download code expired%1; the files AzCopy completed are kept. Run the same command "
                              "with a new code to go on.")
            .arg(when);
    }
    return QStringLiteral("The download code expired%1; everything received is kept. Run the same command with a new "
                          "code to go on.")
        .arg(when);
}

} // namespace vellora::cli
