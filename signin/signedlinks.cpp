// Signed links for a storage-tree row: a new user delegation key and container SAS on every call.
#include "signin/signedlinks.h"

#include <stdexcept>
#include <QDateTime>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUrl>

#include "signin/storagetree.h"
#include "storage/delegation.h"

namespace signin {

QString accountNameOf(const QString &blobEndpoint)
{
    const QString host = QUrl(blobEndpoint).host();
    return host.section(QLatin1Char('.'), 0, 0);
}

download::SignedLinks makeSignedLinks(QTreeWidget *tree, QTreeWidgetItem *row,
                                      storage::TokenCredential &credential,
                                      const QString &target_storage, const QString &containername)
{
    if (!row)
        throw std::invalid_argument("No row of the storage tree is selected.");
    const QString account = accountNameOf(target_storage);
    if (account.isEmpty())
        throw std::invalid_argument("The storage endpoint has no host name.");

    // Each name of the path percent-encoded ("/" separates them, no name holds one), so that the link
    // names exactly this entry: "#" and "?" would end the path and "%" would start an escape.
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(get_full_path(tree, row), "/"));
    const QString baseUrl = target_storage + containername + QLatin1Char('/') + path;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QDateTime expiry = start.addSecs(48 * 3600);

    const storage::UserDelegationKey key = storage::getUserDelegationKey(target_storage, start, expiry, credential);
    const QString sas = storage::makeContainerUserDelegationSas(key, account, containername, QStringLiteral("rl"),
                                                                start, expiry);
    download::SignedLinks links;
    links.fileLink = baseUrl + QLatin1Char('?') + sas;
    links.folderLink = baseUrl + QStringLiteral("/?") + sas;
    links.isFolder = row->text(TypeColumn) != QLatin1String("File");
    return links;
}

} // namespace signin
