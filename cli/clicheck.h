#pragma once

#include <optional>
#include <QString>

#include "cli/cliexit.h"
#include "storage/blobclient.h"

namespace vellora::cli {

// Whether the service takes a download code, asked once before any transfer starts, so that a bad or
// expired code gets its own exit status whichever engine runs. Usable codes give Done; the failures
// give BadCode, Refused or Failed with a text for standard error (no signature in it).
struct CodeCheck {
    ExitCode status = Done;
    QString message;
    std::optional<storage::BlobProperties> properties;   // the code's blob, when it names one that is there
};
CodeCheck checkDownloadCode(const QString &code);

} // namespace vellora::cli
