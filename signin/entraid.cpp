// Stub: replaced by the sign-in implementation.
#include "signin/signin.h"
#include <stdexcept>
namespace signin {
BrowserLauncher systemBrowser() { return [](const QUrl &) { return false; }; }
std::shared_ptr<storage::TokenCredential> getEntraID(const QString &, const QString &, const QString &, BrowserLauncher) { return nullptr; }
QString readUserId(storage::TokenCredential &, const QString &) { throw std::runtime_error("not implemented"); }
}
