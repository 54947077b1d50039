#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

namespace storage {

// When a link's shared access signature is valid, from its own query: "st" (start) and "se" (expiry),
// each an ISO 8601 UTC time ("2026-12-17T05:33:00Z") or date ("2026-12-17"). A time that is missing or
// cannot be read is invalid. Nothing here asks the service: it only tells what the link says.
struct SasValidity {
    QDateTime start;    // UTC; invalid when the link names none
    QDateTime expiry;   // UTC; invalid when the link names none

    bool expiredAt(const QDateTime &now) const { return expiry.isValid() && now >= expiry; }
    bool notYetAt(const QDateTime &now) const { return start.isValid() && now < start; }
};

SasValidity sasValidity(const QUrl &link);

// "17 December 2026 at 06:33 (05:33 UTC)": the time in the computer's own zone, then in UTC.
QString localAndUtcText(const QDateTime &utc);

} // namespace storage
