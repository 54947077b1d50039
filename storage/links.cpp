// Stub: replaced by the storage client implementation.
#include "storage/links.h"
namespace storage {
std::optional<ContainerLink> parseContainerLink(const QString &) { return std::nullopt; }
std::optional<BlobLink> parseBlobLink(const QString &) { return std::nullopt; }
}
