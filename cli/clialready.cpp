#include "cli/clialready.h"

#include <exception>
#include <QDir>
#include <QFileInfo>

#include "download/builtin/filedigest.h"
#include "storage/blobclient.h"
#include "storage/links.h"

namespace vellora::cli {

std::optional<QString> alreadyThere(const QString &code, const QString &file,
                                    const std::optional<storage::BlobProperties> &known)
{
    const QFileInfo info(file);
    if (!info.isFile())
        return std::nullopt;
    const std::optional<storage::BlobLink> blob = storage::parseBlobLink(code);
    if (!blob)
        return std::nullopt;
    storage::BlobProperties properties;
    try {
        properties = known ? *known : storage::BlobClient(*blob).getProperties();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (info.size() != properties.size)
        return std::nullopt;
    const QString where = QDir::toNativeSeparators(info.absoluteFilePath());
    if (properties.contentMd5.isEmpty()) {
        // No digest to compare: only a file written since the blob's last change can hold this version. A
        // finished download carries the blob's Last-Modified as its own time; a blob replaced since (even
        // by one of the same length) is newer than that.
        const QDateTime written = info.lastModified().toUTC();
        if (!properties.lastModified.isValid() || !written.isValid()
            || properties.lastModified.toSecsSinceEpoch() > written.toSecsSinceEpoch())
            return std::nullopt;
        return QStringLiteral("Already there: %1 has the file's length and was written after the blob's last "
                              "change (the server holds no MD5 to compare); nothing was downloaded. Use --force to "
                              "download it again.")
            .arg(where);
    }
    const std::optional<QString> digest = download::md5HexOfFile(file);
    if (!digest || *digest != QString::fromLatin1(properties.contentMd5.toHex()))
        return std::nullopt;
    return QStringLiteral("Already there: %1 has the file's length and MD5; nothing was downloaded. Use --force to "
                          "download it again.")
        .arg(where);
}

} // namespace vellora::cli
