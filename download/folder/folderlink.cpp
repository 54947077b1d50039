/*
 * Splits a folder link into account path, container and prefix, and builds blob links back from
 * those parts. Parsing yields nothing when no container segment is left.
 */
#include "download/folder/folderlink.h"

#include <QHostAddress>
#include <QStringList>

namespace download {

namespace {

bool isPathStyleHost(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || !QHostAddress(host).isNull();
}

} // namespace

std::optional<FolderLink> parseFolderLink(const QString &text)
{
    const std::optional<storage::ContainerLink> parsed = storage::parseContainerLink(text);
    if (!parsed)
        return std::nullopt;
    QStringList segments = parsed->url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    FolderLink folder;
    folder.link = parsed->url;
    if (isPathStyleHost(parsed->url.host())) {
        if (segments.isEmpty())
            return std::nullopt;
        folder.accountPath = QLatin1Char('/') + segments.takeFirst();
    }
    if (segments.isEmpty())
        return std::nullopt;
    folder.container = segments.takeFirst();
    if (!segments.isEmpty())
        folder.folderPrefix = segments.join(QLatin1Char('/')) + QLatin1Char('/');
    return folder;
}

storage::BlobLink FolderLink::blobLink(const QString &blobName) const
{
    QUrl url = link;
    // DecodedMode takes a "%" in the blob's name literally, matching the decoded path the parts
    // came from; the query copied with the link stays untouched.
    url.setPath(accountPath + QLatin1Char('/') + container + QLatin1Char('/') + blobName, QUrl::DecodedMode);
    return storage::BlobLink{url, url.host(), container, blobName};
}

} // namespace download
