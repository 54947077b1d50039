/*
 * Plans a download before it starts and decides whether it may. The folder or file planner reports
 * each file to a callback, which builds a dry run's listing, and returns the totals. A dry run
 * prints these and stops; a real run weighs them against the free space at the destination.
 * Planning errors become a failure text in the result instead of leaving as exceptions.
 */
#include "cli/cliplan.h"

#include <exception>
#include <QDir>

#include "cli/cliview.h"
#include "download/folder/fetchplan.h"
#include "download/folder/folderlink.h"
#include "download/pathfilter.h"
#include "download/ratewindow.h"
#include "storage/storageerror.h"

namespace vellora::cli {

namespace {

// Only the single-file case may treat filesToFetch as a yes or no.
QString summary(const download::FetchPlan &plan, const QString &destination, bool folder)
{
    const QString where = QDir::toNativeSeparators(destination);
    if (!folder) {
        return plan.filesToFetch == 0
            ? QStringLiteral("Dry run: %1 is complete already; nothing would be fetched. Nothing was written.\n").arg(where)
            : QStringLiteral("Dry run: 1 file, %1, would be fetched into %2. Nothing was written.\n")
                  .arg(download::formatBytes(plan.bytesToFetch), where);
    }
    // One arg() call with all the strings fills the placeholders in a single pass, so a "%1"
    // inside a folder name stays as it is. With 10 files of which 3 are to be fetched, %6 becomes
    // 7.
    return QStringLiteral("Dry run: %1 of %2 files (%3 of %4) would be fetched into %5; %6 are complete already. "
                          "Nothing was written.\n")
        .arg(QString::number(plan.filesToFetch), QString::number(plan.files), download::formatBytes(plan.bytesToFetch),
             download::formatBytes(plan.bytesTotal), where, QString::number(plan.files - plan.filesToFetch));
}

} // namespace

// runDownload tells the results apart by their texts: a shortfall ends as LocalWrite, a failure
// gets its exit status from httpStatus, and with neither a stopped run ends as Done, as after a
// dry run.
PlanCheck planBeforeStart(const QString &code, const std::optional<storage::BlobProperties> &blob,
                          const download::TransferOptions &options, const QString &destination, bool folder,
                          bool dryRun, std::FILE *out)
{
    PlanCheck check;
    download::FetchPlan plan;
    QString lines;
    // A real run lists nothing, and complete files appear only in the summary's count.
    const auto each = [&](const download::PlannedFile &file) {
        if (!dryRun || file.complete)
            return;
        lines += QStringLiteral("  %1  %2\n").arg(file.relative.isEmpty() ? QDir::toNativeSeparators(destination) : file.relative,
                                                  download::formatBytes(file.size));
        // Written out in chunks, so that a huge folder's listing does not pile up in memory; the
        // rest goes out with the summary.
        if (lines.size() > 64 * 1024) {
            writeText(out, lines);
            lines.clear();
        }
    };
    try {
        if (folder) {
            const std::optional<download::FolderLink> link = download::parseFolderLink(code);
            QString error;
            const std::optional<download::PathFilter> filter = download::PathFilter::make(options.include, options.exclude, &error);
            if (!link || !filter) {
                check.go = !dryRun;   // the download itself reports what is wrong
                return check;
            }
            plan = download::planFolder(*link, destination, *filter, each);
        } else {
            plan = download::planFile(blob.value_or(storage::BlobProperties{}), destination, false, each);
        }
    } catch (const storage::StorageError &e) {
        check.failure = storage::redactSecrets(QStringLiteral("The folder could not be listed: ") + e.text());
        check.httpStatus = e.httpStatus();
        check.go = false;
        return check;
    } catch (const std::exception &e) {
        // httpStatus stays 0 here: no service answer is known.
        check.failure = storage::redactSecrets(QStringLiteral("The folder could not be listed: ") + QString::fromUtf8(e.what()));
        check.go = false;
        return check;
    }
    if (dryRun) {
        writeText(out, lines + summary(plan, destination, folder));
        check.go = false;
        return check;
    }
    // Counts bytesToStore, not the bytesToFetch that the summary shows.
    if (const std::optional<QString> shortfall = download::spaceShortfall(plan.bytesToStore, destination)) {
        check.shortfall = *shortfall + QStringLiteral("; nothing was written.");
        check.go = false;
    }
    return check;
}

} // namespace vellora::cli
