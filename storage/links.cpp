#include "storage/links.h"

namespace storage {

namespace {

// The link as a URL with a host, or nothing. Only web links are taken: anything else (a file path, an
// ftp or javascript URL) is no storage link.
std::optional<QUrl> webUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

QString decoded(const QString &encoded)
{
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

} // namespace

std::optional<ContainerLink> parseContainerLink(const QString &text)
{
    const auto url = webUrl(text);
    if (!url)
        return std::nullopt;
    QString path = url->path(QUrl::FullyEncoded);
    int begin = 0;
    int end = path.size();
    while (begin < end && path.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (begin == end)
        return std::nullopt;
    return ContainerLink{*url, url->host(), decoded(path.mid(begin, end - begin))};
}

std::optional<BlobLink> parseBlobLink(const QString &text)
{
    const auto url = webUrl(text);
    if (!url)
        return std::nullopt;
    // "/<container>/<blob path>": the container is the first segment, the blob path everything behind
    // the "/" that follows it.
    const QString path = url->path(QUrl::FullyEncoded);
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const int slash = path.indexOf(QLatin1Char('/'), 1);
    if (slash < 0)
        return std::nullopt;
    const QString container = path.mid(1, slash - 1);
    const QString blobPath = path.mid(slash + 1);
    if (container.isEmpty() || blobPath.isEmpty())
        return std::nullopt;
    return BlobLink{*url, url->host(), decoded(container), decoded(blobPath)};
}

} // namespace storage
