// Stub: replaced by the signed links implementation.
#include "signin/signedlinks.h"
#include <stdexcept>
namespace signin {
download::SignedLinks makeSignedLinks(QTreeWidget *, QTreeWidgetItem *, storage::TokenCredential &, const QString &, const QString &) { throw std::runtime_error("not implemented"); }
}
