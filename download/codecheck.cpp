/*
 * Tries a download link against the storage service and turns an answer that rules out any
 * transfer into text for the user. The file check and the folder check share one probe, which
 * returns a refusal only where trying again is not expected to help, and looks for the service's
 * error code if the first answer lacked it. That refusal then feeds the detail text, in which the
 * link's own validity times take precedence over the error code. Finally the request is ended with
 * a warning box and a reported outcome that carry the same detail. No state is kept between calls.
 */
#include "download/codecheck.h"

#include <QUuid>

#include "download/downloadflags.h"
#include "download/downloadview.h"
#include "storage/links.h"
#include "storage/sasvalidity.h"
#include "storage/storageerror.h"

namespace download {

namespace {

constexpr qint64 kClockToleranceSeconds = 5 * 60;

ServiceRefusal refusalOf(const storage::StorageError &e)
{
    ServiceRefusal r;
    r.reached = !e.noAnswer();
    r.httpStatus = e.httpStatus();
    r.errorCode = e.errorCode();
    r.serviceDate = e.serviceDate();
    return r;
}

// Whether no transfer can work after this answer. A busy service, or a failure of ours reading the
// answer, may go away: the transfer tries again by itself.
bool cannotWork(const ServiceRefusal &r, bool missingIsFine)
{
    // No answer at all counts as final here, whereas a status not listed below, such as 503, ends
    // in false and is left to the transfer.
    if (!r.reached)
        return true;
    // With `missingIsFine` a missing blob is acceptable but a missing container is not: 404 with
    // BlobNotFound gives false, 404 with ContainerNotFound gives true.
    if (r.httpStatus == 404)
        return !missingIsFine || r.errorCode == QLatin1String("ContainerNotFound");
    return r.httpStatus == 400 || r.httpStatus == 401 || r.httpStatus == 403;
}

// The service's error code where its answer to Get Blob Properties had none: a read of one byte.
void askForErrorCode(const storage::BlobLink &blob, ServiceRefusal &refusal)
{
    if (!refusal.reached || !refusal.errorCode.isEmpty())
        return;
    try {
        storage::BlobClient(blob).getRange(0, 1);
    } catch (const storage::StorageError &e) {
        // The second answer is used only when its status equals the first one's, so that the code
        // explains the refusal already in hand. If the read succeeds or fails differently, the
        // refusal stays as it was.
        if (e.httpStatus() == refusal.httpStatus && !e.errorCode().isEmpty()) {
            refusal.errorCode = e.errorCode();
            if (e.serviceDate().isValid())
                refusal.serviceDate = e.serviceDate();
        }
    } catch (const std::exception &) {
    }
}

// nullopt stands for success, for an answer worth another try and for a local failure alike. A
// caller that must tell them apart looks at `properties`, which is filled only on success.
std::optional<ServiceRefusal> probe(const storage::BlobLink &blob, bool missingIsFine,
                                    std::optional<storage::BlobProperties> *properties)
{
    try {
        storage::BlobProperties got = storage::BlobClient(blob).getProperties();
        if (properties)
            *properties = got;
        return std::nullopt;
    } catch (const storage::StorageError &e) {
        ServiceRefusal refusal = refusalOf(e);
        if (!cannotWork(refusal, missingIsFine))
            return std::nullopt;
        askForErrorCode(blob, refusal);
        return refusal;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// "12 minutes", "3 hours 5 minutes", "2 days 4 hours".
QString spanText(qint64 seconds)
{
    auto unit = [](qint64 n, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    // Rounds to the nearest minute: 329 s gives 359 / 60 = 5 minutes. From a day upwards the odd
    // minutes are dropped: 187230 s is 3121 minutes, or 52 hours, shown as "2 days 4 hours".
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return unit(minutes, "minute", "minutes");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return unit(hours, "hour", "hours") + (minutes % 60 ? QLatin1Char(' ') + unit(minutes % 60, "minute", "minutes")
                                                            : QString());
    return unit(hours / 24, "day", "days")
           + (hours % 24 ? QLatin1Char(' ') + unit(hours % 24, "hour", "hours") : QString());
}

QString serviceSaid(const ServiceRefusal &r)
{
    if (!r.reached)
        return QStringLiteral("The service could not be reached: check the network connection, or try again later.");
    const QString &code = r.errorCode;
    // The status is tested before the code, so every 404 gets this text, whichever error code came
    // with it.
    if (r.httpStatus == 404)
        return QStringLiteral("Nothing is at this address: the file or folder may have been moved or deleted, or "
                              "the code was cut short.");
    if (code == QLatin1String("AuthorizationPermissionMismatch"))
        return QStringLiteral("This download code does not allow reading. Ask for a code that does.");
    return QStringLiteral("The service does not take this download code: it is not valid, or it was cut short or "
                          "changed when it was copied. Copy it again whole, or ask for a new code.");
}

} // namespace

BlobCheck checkBlobLink(const QString &link)
{
    BlobCheck check;
    const std::optional<storage::BlobLink> blob = storage::parseBlobLink(link);
    if (!blob)
        return check;
    check.isBlobLink = true;
    // A folder link ("folder/?...") may name no blob of its own.
    check.refusal = probe(*blob, blob->blobName.endsWith(QLatin1Char('/')), &check.properties);
    return check;
}

std::optional<ServiceRefusal> checkFolderLink(const QString &link)
{
    if (!storage::parseContainerLink(link))
        return std::nullopt;
    QUrl url(link);
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // The random name makes it practically certain that no such blob exists, so "not found" speaks
    // for the code and not for a file. The path is already percent-encoded; TolerantMode keeps its
    // escapes, where the default mode would encode each percent sign again. Only the path changes,
    // so the link's query with its signature goes along.
    url.setPath(path + QStringLiteral(".vellora-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                QUrl::TolerantMode);
    const std::optional<storage::BlobLink> absent = storage::parseBlobLink(url.toString(QUrl::FullyEncoded));
    if (!absent)
        return std::nullopt;
    return probe(*absent, true, nullptr);
}

QString refusalDetail(const QString &link, const ServiceRefusal &refusal, const QDateTime &localNow)
{
    const storage::SasValidity validity = storage::sasValidity(QUrl(link));
    const QDateTime now = refusal.serviceDate.isValid() ? refusal.serviceDate : localNow;
    QString detail;
    // The link's own times come first: an expired code is reported as expired even if the service
    // answered with a general 403.
    if (validity.expiredAt(now)) {
        detail = QStringLiteral("This download code expired on %1. Ask for a new code.")
                     .arg(storage::localAndUtcText(validity.expiry));
    } else if (validity.notYetAt(now)) {
        detail = QStringLiteral("This download code is valid from %1. Check that your computer's clock is right.")
                     .arg(storage::localAndUtcText(validity.start));
    } else {
        detail = serviceSaid(refusal);
    }
    if (refusal.serviceDate.isValid()) {
        // Positive when this computer is ahead. Service 12:00 and local 12:07 give 420 s, more
        // than 300, hence "7 minutes ahead of"; a difference of exactly 300 s is not mentioned.
        const qint64 ahead = refusal.serviceDate.secsTo(localNow);
        if (qAbs(ahead) > kClockToleranceSeconds) {
            detail += QStringLiteral(" This computer's clock is %1 %2 the service's.")
                          .arg(spanText(qAbs(ahead)), ahead > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind"));
        }
    }
    if (refusal.reached && refusal.httpStatus > 0) {
        detail += QStringLiteral(" (The service answered %1%2.)")
                      .arg(refusal.httpStatus)
                      .arg(refusal.errorCode.isEmpty() ? QString() : QLatin1Char(' ') + refusal.errorCode);
    }
    return detail;
}

} // namespace download

namespace download {

void endRefusedRequest(const QString &link, const QString &message, const ServiceRefusal &refusal,
                       DownloadView &view, DownloadFlags &flags)
{
    // No transfer will follow to take the resume flag over, so it is cleared here, and the buttons
    // go back to offering Resume.
    if (flags.resumeRequested.load() == 1) {
        flags.resumeRequested = 0;
        view.hideButton(Button::Pause);
        view.showButton(Button::Resume, Placement::Row);
    }
    TransferOutcome outcome;
    // `reached` is tested first, so the status decides only when an answer came.
    outcome.kind = !refusal.reached             ? OutcomeKind::Network
                   : refusal.httpStatus == 404 ? OutcomeKind::NotFound
                                               : OutcomeKind::Refused;
    outcome.httpStatus = refusal.httpStatus;
    outcome.errorCode = refusal.errorCode;
    outcome.detail = refusalDetail(link, refusal, QDateTime::currentDateTimeUtc());
    view.warningWithDetail(QStringLiteral("Error"), message, outcome.detail);
    view.reportOutcome(outcome);
}

} // namespace download
