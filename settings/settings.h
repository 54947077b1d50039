#pragma once

#include <QString>

namespace vellora {

// Deployment settings of one build. The shipped program uses buildSettings(), whose values are fixed
// at configure time; tests build the logic with their own values.
struct Settings {
    QString target_storage;     // blob endpoint of the storage account, ending in "/"
    QString data_lake_account;  // Data Lake endpoint of the same account, ending in "/"
    QString containername;      // the one container (file system)
    bool useAzcopy = true;      // true: AzCopy does transfers; false: the built-in chunked downloader
    QString version_number;
    QString authority;          // base URL of the sign-in authority, e.g. https://login.microsoftonline.com
    QString tenant_id;
    QString client_id;
    QString support_email;
    QString account_domain;
    QString example_download_code;
    QString graph_endpoint;     // e.g. https://graph.microsoft.com
};

const Settings &buildSettings();

} // namespace vellora
