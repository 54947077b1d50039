#pragma once

#include <optional>
#include <QDateTime>
#include <QString>

namespace vellora::cli {

// Codes that run out while a download runs. The code's own expiry (its "se") against the time the
// download still needs at the rate measured so far: when the code would run out first, the user is
// told once, early, so that a new code can be asked for in time.
class ExpiryWatch {
public:
    explicit ExpiryWatch(QDateTime expiryUtc) : m_expiry(std::move(expiryUtc)) {}

    // The warning, the first time the bytes still missing at `bytesPerSecond` need longer than the code
    // has left at `nowUtc`; nothing otherwise (also once warned, and while the rate is not known).
    std::optional<QString> check(qint64 bytesLeft, double bytesPerSecond, const QDateTime &nowUtc);

private:
    QDateTime m_expiry;
    bool m_warned = false;
};

// "40 min", "1 h 20 min", "45 s": a span for a person.
QString spanText(qint64 seconds);

// The closing text when the service refused the code in the middle of the download because it had
// expired: when, what of the download is kept, and how to go on. AzCopy keeps the files it completed,
// never the part of a file it was fetching.
QString expiredMidwayText(const QDateTime &expiryUtc, bool azcopy, bool folder);

} // namespace vellora::cli
