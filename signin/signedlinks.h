#pragma once

#include <QString>

#include "download/request.h"
#include "storage/credential.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace signin {

// New user delegation key and container SAS (read and list, now to now + 48 h) for the row.
// Each name of the row's path goes into the links percent-encoded. Throws on failure.
download::SignedLinks makeSignedLinks(QTreeWidget *tree, QTreeWidgetItem *row,
                                      storage::TokenCredential &credential,
                                      const QString &target_storage, const QString &containername);

// The storage account's name: the first label of the blob endpoint's host name.
QString accountNameOf(const QString &blobEndpoint);

} // namespace signin
