#pragma once

#include <functional>
#include <optional>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace storage {

// The proxy for a URL, as this program resolves it for both engines: the system's configuration
// (Qt's: the environment on Linux, the system settings and PAC files on Windows and macOS), and where
// that says "direct", the environment as curl and Go read it: https_proxy / http_proxy in either case,
// then all_proxy / ALL_PROXY, a value without a scheme taken as http://, unless no_proxy / NO_PROXY
// names the host. Credentials the user gave for the proxy in this run replace those of its URL.
// A NoProxy proxy for a direct connection.
QNetworkProxy proxyFor(const QUrl &url);

// The proxy as a URL that tools take (HTTPS_PROXY): "http://user:password@host:port", the user and
// password percent-encoded; "" for a direct connection.
QString proxyUrl(const QNetworkProxy &proxy);

// "host:port" of a proxy, for texts a person reads: never its user or password.
QString describeProxy(const QNetworkProxy &proxy);

// Why a request failed at its proxy, for a person ("the proxy HOST:PORT asks for a user name and
// password (HTTP 407) ..."), never with the proxy's password, and whether another attempt may get
// through (a proxy that closed or timed out, not one that refused); nullopt when the failure is not the
// proxy's. Qt reports a proxy that refuses the tunnel or the connection as an unknown network error,
// told apart by its (untranslated) text.
struct ProxyFailure {
    QString text;
    bool transient = false;
};
std::optional<ProxyFailure> proxyFailure(QNetworkReply::NetworkError error, const QUrl &url,
                                         const QString &errorString);

// Sets up a network access manager to go the way proxyFor() says, tunnelling every request through an
// HTTP proxy (CONNECT), with the credentials of the proxy's URL sent on the first CONNECT. A proxy that
// asks for credentials we do not have is answered by the installed asker, or not at all (the request
// then fails at once).
void useProxies(QNetworkAccessManager &nam);

// What a proxy asks for, and what the user answers.
struct ProxyChallenge {
    QString proxy;        // describeProxy()
    QString realm;
    bool refused = false; // credentials were sent, and the proxy refused them
};
struct ProxyCredentials {
    QString user;
    QString password;
};
// Asks the user for a proxy's credentials; called on the thread of the request that met the proxy's
// 407, which waits meanwhile; nullopt when the user declines. Answers are kept in this process's
// memory only, for every later request through that proxy.
using ProxyCredentialsAsker = std::function<std::optional<ProxyCredentials>(const ProxyChallenge &)>;
// The window installs one; the command line does not. An empty function removes it.
void setProxyCredentialsAsker(ProxyCredentialsAsker asker);

// Forgets the credentials given in this run (for tests).
void forgetProxyCredentials();

} // namespace storage
