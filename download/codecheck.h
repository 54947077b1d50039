#pragma once

#include <optional>
#include <QDateTime>
#include <QString>

#include "storage/blobclient.h"

namespace download {

// How the service answered when a link was first tried, where it did not take it.
struct ServiceRefusal {
    bool reached = true;      // false: no answer came (the service could not be reached)
    int httpStatus = 0;
    QString errorCode;        // x-ms-error-code, "" when the service sent none
    QDateTime serviceDate;    // the service's clock when it answered (UTC); invalid when not known
};

// The first look at a file link: its properties, or how the service refused them.
struct BlobCheck {
    bool isBlobLink = false;                       // false: the text is no blob link at all
    std::optional<storage::BlobProperties> properties;
    std::optional<ServiceRefusal> refusal;         // a refusal that means no transfer can work
};

// Get Blob Properties with the link's own signature. A refusal without the service's error code (a
// HEAD answer has no body, and some services send no header either) is asked again by a read of the
// blob's first byte, whose answer names it. Answers that another try may change (the service busy) are
// no refusal: the transfer's own retries deal with them.
BlobCheck checkBlobLink(const QString &link);

// The same for a folder link (a whole container): a blob that is surely not there is asked for, and
// "not found" means that the service takes the code. nullopt: nothing says the code cannot work.
std::optional<ServiceRefusal> checkFolderLink(const QString &link);

// For the request's "Error" box: why a refused code cannot work, as the detail under the box's
// message. Which of the code's own times has passed or is still to come, by the service's clock where
// it answered (else by `localNow`), in local time and UTC; else what the service's error code says;
// and how far the computer's clock is off where it differs from the service's by more than five
// minutes.
QString refusalDetail(const QString &link, const ServiceRefusal &refusal, const QDateTime &localNow);

} // namespace download

namespace download {

class DownloadView;
struct DownloadFlags;

// Ends a download request whose code cannot work, before any dialog: the "Error" box with `message`
// and the reason as its detail, and the request's outcome. A request that Resume started offers Resume
// again (the remembered destination stays), so that the code can be mended and the transfer go on.
void endRefusedRequest(const QString &link, const QString &message, const ServiceRefusal &refusal,
                       DownloadView &view, DownloadFlags &flags);

} // namespace download
