#include "cli/clicheck.h"

#include <optional>
#include <QUuid>

#include "download/folder/folderlink.h"
#include "storage/blobclient.h"
#include "storage/links.h"
#include "storage/storageerror.h"

namespace vellora::cli {

namespace {

CodeCheck failed(ExitCode status, const QString &message)
{
    return CodeCheck{status, storage::redactSecrets(message), std::nullopt};
}

// Get Blob Properties with the code's signature: an answer, or the service's refusal.
CodeCheck probe(const storage::BlobLink &blob, bool missingIsFine)
{
    try {
        CodeCheck accepted;
        accepted.properties = storage::BlobClient(blob).getProperties();
        return accepted;
    } catch (const storage::StorageError &e) {
        const int status = e.httpStatus();
        if (status == 401 || status == 403)
            return failed(Refused, QStringLiteral("The download code was refused; it may have expired (%1)").arg(e.text()));
        const bool noContainer = e.errorCode() == QLatin1String("ContainerNotFound");
        if (status == 404 && (!missingIsFine || noContainer))
            return failed(BadCode, QStringLiteral("Nothing is stored at this download code (%1)").arg(e.text()));
        if (status == 404)
            return {};
        return failed(Failed, QStringLiteral("Could not check the download code: %1").arg(e.text()));
    } catch (const std::exception &e) {
        return failed(Failed, QStringLiteral("Could not check the download code: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

CodeCheck checkDownloadCode(const QString &code)
{
    const std::optional<download::FolderLink> folder = download::parseFolderLink(code);
    // A whole container: asking for a name that is surely not there tells a refusal from an acceptance.
    if (folder && folder->folderPrefix.isEmpty())
        return probe(folder->blobLink(QStringLiteral(".vellora-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces)), true);
    const std::optional<storage::BlobLink> blob = storage::parseBlobLink(code);
    if (!blob)
        return failed(BadCode, QStringLiteral("This is not a download code: a download code is a web link to a file or "
                                              "folder of the storage account, with its access signature"));
    // A folder link ("folder/?...") may name no blob of its own; the download decides then.
    return probe(*blob, blob->blobName.endsWith(QLatin1Char('/')));
}

} // namespace vellora::cli
