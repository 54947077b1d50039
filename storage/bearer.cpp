/*
 * Puts a credential's token on a request once the URL has passed a scheme and host test, which
 * goes by the URL's text alone, without a name lookup.
 */
#include "storage/bearer.h"

#include <QHostAddress>

#include "storage/httpexchange.h"
#include "storage/storageerror.h"

namespace storage::detail {

namespace {

bool staysOnThisMachine(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

void authorize(QNetworkRequest &request, TokenCredential &credential, const QString &scope)
{
    const QUrl url = request.url();
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 && !staysOnThisMachine(url)) {
        throw StorageError(QStringLiteral("Refusing to send a sign-in token to %1: the address is not HTTPS")
                               .arg(describe(url)));
    }
    request.setRawHeader("Authorization", "Bearer " + credential.token(scope).toUtf8());
}

} // namespace storage::detail
