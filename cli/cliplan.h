#pragma once

#include <cstdio>
#include <optional>
#include <QString>

#include "download/transfer.h"
#include "storage/blobclient.h"

namespace vellora::cli {

// What the command line does once the destination of a download is known, before anything is made:
// a dry run says what would be fetched; a real run checks that the destination's disk can take what is
// still missing.
struct PlanCheck {
    bool go = true;      // start the transfer
    QString shortfall;   // set when the disk cannot take it (the transfer does not start)
    QString failure;     // set when the folder could not be listed to plan it
    int httpStatus = 0;  // ... and the service's status then, where it answered
};

// `blob`: the code's blob for a file code (its properties from the code's check); `complete`: a file
// destination already holds it. With `dryRun` the plan is written to `out` and go is false.
PlanCheck planBeforeStart(const QString &code, const std::optional<storage::BlobProperties> &blob,
                          const download::TransferOptions &options, const QString &destination, bool folder,
                          bool dryRun, std::FILE *out);

} // namespace vellora::cli
