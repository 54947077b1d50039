// Stub: replaced by the storage client implementation.
#include "storage/delegation.h"
#include "storage/storageerror.h"
namespace storage {
UserDelegationKey getUserDelegationKey(const QString &, const QDateTime &, const QDateTime &, TokenCredential &) { throw StorageError("not implemented"); }
QString makeContainerUserDelegationSas(const UserDelegationKey &, const QString &, const QString &, const QString &, const QDateTime &, const QDateTime &) { return {}; }
}
