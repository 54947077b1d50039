/*
 * Compares the bytes a download has yet to store with the room at its destination. Both checks
 * take that byte count from a plan, for one file or a listed folder, and pass it to
 * spaceShortfall. An empty result lets the download go ahead and doesn't prove that it fits.
 */
#include "download/spacecheck.h"

#include <exception>

#include "download/folder/fetchplan.h"
#include "download/folder/folderlink.h"
#include "download/pathfilter.h"

namespace download {

namespace {

// The advice starts with the full stop that ends the reason, so `shortfall` should come without
// one.
QString withAdvice(const QString &shortfall)
{
    return shortfall + QStringLiteral(". Free some space there, or choose another place.");
}

} // namespace

std::optional<QString> fileSpaceShortfall(const std::optional<storage::BlobProperties> &properties,
                                          const QString &destination)
{
    if (!properties)
        return std::nullopt;
    const std::optional<QString> shortfall = spaceShortfall(planFile(*properties, destination, false).bytesToStore, destination);
    if (!shortfall)
        return std::nullopt;
    return withAdvice(*shortfall);
}

std::optional<QString> folderSpaceShortfall(const QString &sas_url, const QString &destination,
                                            const TransferOptions &options)
{
    // Asked before planning because the listing can take many requests and would be useless
    // without a free-space figure.
    if (!freeBytesAt(destination))
        return std::nullopt;
    const std::optional<FolderLink> folder = parseFolderLink(sas_url);
    QString unusable;
    const std::optional<PathFilter> filter = PathFilter::make(options.include, options.exclude, &unusable);
    if (!folder || !filter)
        return std::nullopt;
    FetchPlan plan;
    try {
        plan = planFolder(*folder, destination, *filter);
    } catch (const std::exception &) {
        return std::nullopt;   // the transfer lists it again and says why it cannot
    }
    const std::optional<QString> shortfall = spaceShortfall(plan.bytesToStore, destination);
    if (!shortfall)
        return std::nullopt;
    return withAdvice(*shortfall);
}

} // namespace download
