/*
 * Makes a child process's environment follow the proxy choice of the storage layer, and passes its
 * output through that layer's redaction.
 */
#include "download/toolproxy.h"

#include <QUrl>

#include "storage/proxy.h"
#include "storage/storageerror.h"

namespace download {

void setToolProxy(QProcessEnvironment &env, const QString &link)
{
    // Both spellings go: where variable names are case-sensitive they are separate entries, and a
    // leftover one could compete with the values set below.
    for (const char *name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
        env.remove(QString::fromLatin1(name));
    const QString proxy = storage::proxyUrl(storage::proxyFor(QUrl(link)));
    if (proxy.isEmpty()) {
        env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
        return;
    }
    env.insert(QStringLiteral("HTTPS_PROXY"), proxy);
    env.insert(QStringLiteral("HTTP_PROXY"), proxy);
}

QStringList redactToolLines(QStringList lines)
{
    for (QString &line : lines)
        line = storage::redactSecrets(line);
    return lines;
}

} // namespace download
