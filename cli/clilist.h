#pragma once

#include <cstdio>
#include <QString>
#include <QStringList>

#include "cli/cliexit.h"

namespace vellora::cli {

// `vellora-downloader list CODE`: what a download code holds, without downloading it. A file code: its
// name, size, whether the service holds an MD5, last modified. A folder code: one line per file (its
// path under the code's folder, its size), then the total. Both say until when the code is valid.
// With `json`, one JSON object per file on `out` instead and nothing else there. Listed page by page
// as the service answers, so a folder of any size lists in the same memory.
struct ListRequest {
    QString code;
    bool json = false;
    QStringList include;   // as for a download of the folder
    QStringList exclude;
};

ExitCode listCode(const ListRequest &request, std::FILE *out, std::FILE *err);

// "1,204 files, 3.2 TiB"
QString listTotalText(qint64 files, qint64 bytes);

} // namespace vellora::cli
