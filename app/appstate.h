#pragma once

#include <memory>
#include <QString>

#include "settings/settings.h"
#include "download/downloadflags.h"
#include "storage/credential.h"

namespace vellora {

// The program-wide state: set before any window exists and held until the program ends.
struct AppState {
    explicit AppState(const Settings &s) : settings(s) {}

    const Settings settings;
    QString choice;                                       // "", then "code" or "sso"
    std::shared_ptr<storage::TokenCredential> credential; // empty until the first sign-in attempt
    QString userid;                                       // object id of the signed-in user
    download::DownloadFlags flags;
};

} // namespace vellora
