#pragma once

#include <optional>
#include <QString>
#include <QUrl>

namespace storage {

// A link that names a container (or a folder in it). Parsing looks at the text only.
struct ContainerLink {
    QUrl url;          // the link as given
    QString host;
    QString path;      // the URL path with leading and trailing "/" set aside, not empty
};

// A link that names one blob.
struct BlobLink {
    QUrl url;              // the link as given, with its SAS query
    QString host;
    QString container;     // first path segment
    QString blobName;      // everything after "<container>/", percent-decoded
};

// Succeeds when the text has a host and a non-empty path once leading and trailing "/" are set aside.
std::optional<ContainerLink> parseContainerLink(const QString &text);
// Succeeds when the text has a host, a container name and a non-empty blob path after it.
std::optional<BlobLink> parseBlobLink(const QString &text);

} // namespace storage
