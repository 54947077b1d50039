#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace download {

// Gives the transfer tool the proxy that this program resolved for the link (storage::proxyFor), so
// that the tool goes the way the code check and the built-in engine go: HTTPS_PROXY and HTTP_PROXY
// set to it, credentials included, or NO_PROXY "*" for a direct connection; the user's own proxy
// variables, which the tool would read its own way, are removed.
void setToolProxy(QProcessEnvironment &env, const QString &link);

// The tool's output lines with their secrets removed (signatures, tokens, a proxy's password), before
// the log view, the console or download_log.txt see them.
QStringList redactToolLines(QStringList lines);

} // namespace download
