#include "storage/proxy.h"

#include <mutex>
#include <QAuthenticator>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

namespace storage {

namespace {

struct Given {
    std::mutex mutex;
    QHash<QString, ProxyCredentials> credentials;   // by describeProxy()
    quint64 version = 0;                            // grows with every change of `credentials`
    ProxyCredentialsAsker asker;
};

Given &given()
{
    static Given g;
    return g;
}

QString environment(const char *lower, const char *upper)
{
    QString value = qEnvironmentVariable(lower).trimmed();
    if (value.isEmpty())
        value = qEnvironmentVariable(upper).trimmed();
    return value;
}

// Whether one no_proxy entry names the host: "*", a domain (with or without a leading "." or "*."),
// which names its subdomains too, an address or a subnet ("10.0.0.0/8"), each with an optional port.
bool entryNames(QString entry, const QString &host, int port)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == QLatin1String("*"))
        return true;
    if (!QHostAddress(host).isNull()) {
        const auto subnet = QHostAddress::parseSubnet(entry.contains(QLatin1Char('/')) ? entry : QString());
        if (!subnet.first.isNull())
            return QHostAddress(host).isInSubnet(subnet);
    }
    const int colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !entry.contains(QLatin1Char(']')) && entry.count(QLatin1Char(':')) == 1) {
        if (entry.mid(colon + 1).toInt() != port)
            return false;
        entry.truncate(colon);
    }
    if (entry.startsWith(QLatin1String("*.")))
        entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
        entry = entry.mid(1, entry.size() - 2);
    const QString name = host.toLower();
    return name == entry || name.endsWith(QLatin1Char('.') + entry);
}

bool environmentExcludes(const QUrl &url)
{
    const QString list = environment("no_proxy", "NO_PROXY");
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entryNames(entry, url.host(), port))
            return true;
    }
    return false;
}

// A proxy variable's value ("http://user:password@host:port", "socks5://host:port", "host:port").
QNetworkProxy fromVariable(QString text)
{
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    int defaultPort = 80;
    if (scheme == QLatin1String("http")) {
        type = QNetworkProxy::HttpProxy;
    } else if (scheme.startsWith(QLatin1String("socks5"))) {
        type = QNetworkProxy::Socks5Proxy;
        defaultPort = 1080;
    } else {
        return QNetworkProxy(QNetworkProxy::NoProxy);   // a proxy spoken to over TLS, or unknown
    }
    return QNetworkProxy(type, url.host(), quint16(url.port(defaultPort)), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
}

// The environment's proxy for a URL where the system's lookup found none.
QNetworkProxy environmentProxy(const QUrl &url)
{
    if (environmentExcludes(url))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QString value;
    if (url.scheme() == QLatin1String("https"))
        value = environment("https_proxy", "HTTPS_PROXY");
    else if (url.scheme() == QLatin1String("http"))
        value = environment("http_proxy", "HTTP_PROXY");
    if (value.isEmpty())
        value = environment("all_proxy", "ALL_PROXY");
    return value.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : fromVariable(value);
}

bool direct(const QNetworkProxy &proxy)
{
    return proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy;
}

struct Resolved {
    QNetworkProxy proxy;
    bool givenInThisRun = false;   // its credentials are those the user gave, not those of its URL
};

Resolved resolve(const QUrl &url)
{
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    Resolved r{system.value(0, QNetworkProxy(QNetworkProxy::NoProxy))};
    if (direct(r.proxy))
        r.proxy = environmentProxy(url);
    if (direct(r.proxy))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    Given &g = given();
    std::lock_guard<std::mutex> lock(g.mutex);
    const auto it = g.credentials.constFind(describeProxy(r.proxy));
    if (it != g.credentials.constEnd()) {
        r.proxy.setUser(it->user);
        r.proxy.setPassword(it->password);
        r.givenInThisRun = true;
    }
    return r;
}

// How this program's requests use a proxy: through a tunnel (CONNECT) for http and https alike, so the
// proxy carries bytes and never sees a request; with the URL's credentials as Basic on the first
// CONNECT (as curl and Go send them) instead of after a 407. Credentials the user typed answer the
// proxy's own challenge, whatever its scheme.
QNetworkProxy forRequests(const Resolved &r)
{
    QNetworkProxy proxy = r.proxy;
    if (proxy.type() != QNetworkProxy::HttpProxy)
        return proxy;
    proxy.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    if (!r.givenInThisRun && !proxy.user().isEmpty())
        proxy.setRawHeader("Proxy-Authorization",
                           "Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64());
    return proxy;
}

class ProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QUrl url = query.url();
        if (!url.isValid() || url.host().isEmpty())
            return systemProxyForQuery(query);
        // One lookup per host for the manager's lifetime: a download sends thousands of requests.
        const QString key = url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':')
            + QString::number(url.port(-1));
        const quint64 version = currentVersion();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_version != version) {
                m_cache.clear();
                m_version = version;
            }
            const auto it = m_cache.constFind(key);
            if (it != m_cache.constEnd())
                return {*it};
        }
        const QNetworkProxy proxy = forRequests(resolve(url));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cache.insert(key, proxy);
        return {proxy};
    }

private:
    static quint64 currentVersion()
    {
        Given &g = given();
        std::lock_guard<std::mutex> lock(g.mutex);
        return g.version;
    }

    std::mutex m_mutex;
    QHash<QString, QNetworkProxy> m_cache;
    quint64 m_version = 0;
};

void answerChallenge(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    const QString key = describeProxy(proxy);
    Given &g = given();
    ProxyCredentialsAsker asker;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        const auto it = g.credentials.constFind(key);
        // Credentials given since this request set out, and not yet tried by it.
        if (it != g.credentials.constEnd()
            && (it->user != authenticator->user() || it->password != authenticator->password())) {
            authenticator->setUser(it->user);
            authenticator->setPassword(it->password);
            return;
        }
        asker = g.asker;
    }
    if (!asker)
        return;   // nobody to ask: the request fails with the proxy's 407
    const bool refused = !authenticator->user().isEmpty() || !proxy.user().isEmpty();
    const std::optional<ProxyCredentials> answer = asker({key, authenticator->realm(), refused});
    if (!answer || answer->user.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.credentials.insert(key, *answer);
        ++g.version;
    }
    authenticator->setUser(answer->user);
    authenticator->setPassword(answer->password);
}

} // namespace

QNetworkProxy proxyFor(const QUrl &url)
{
    return resolve(url).proxy;
}

QString proxyUrl(const QNetworkProxy &proxy)
{
    if (direct(proxy))
        return {};
    QUrl url;
    url.setScheme(proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5") : QStringLiteral("http"));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    if (!proxy.user().isEmpty()) {
        url.setUserName(proxy.user(), QUrl::DecodedMode);
        url.setPassword(proxy.password(), QUrl::DecodedMode);
    }
    return url.toString(QUrl::FullyEncoded);
}

QString describeProxy(const QNetworkProxy &proxy)
{
    const QString host = proxy.hostName().contains(QLatin1Char(':'))
        ? QLatin1Char('[') + proxy.hostName() + QLatin1Char(']')
        : proxy.hostName();
    return host + QLatin1Char(':') + QString::number(proxy.port());
}

std::optional<ProxyFailure> proxyFailure(QNetworkReply::NetworkError error, const QUrl &url,
                                         const QString &errorString)
{
    const QNetworkProxy proxy = proxyFor(url);
    if (direct(proxy))
        return std::nullopt;
    const QString name = QStringLiteral("the proxy ") + describeProxy(proxy);
    if (error == QNetworkReply::ProxyAuthenticationRequiredError) {
        if (!proxy.user().isEmpty())
            return ProxyFailure{name + QStringLiteral(" refused the user name and password it was given (HTTP 407)")};
        return ProxyFailure{name + QStringLiteral(" asks for a user name and password (HTTP 407); put them in the "
                                                  "proxy's address, before its host: USER:PASSWORD@")
                            + describeProxy(proxy)};
    }
    struct Known {
        QNetworkReply::NetworkError error;
        const char *qtText;   // what Qt says for it where it reports an unknown network error
        const char *says;
        bool transient;
    };
    static const Known known[] = {
        {QNetworkReply::ProxyConnectionRefusedError, "Proxy denied connection", " refused to let the connection through", false},
        {QNetworkReply::ProxyConnectionRefusedError, "Proxy connection refused", " refused the connection", false},
        {QNetworkReply::ProxyConnectionRefusedError, "Connection to proxy refused", " refused the connection", false},
        {QNetworkReply::ProxyNotFoundError, "Proxy server not found", " was not found", false},
        {QNetworkReply::ProxyNotFoundError, "Proxy host not found", " was not found", false},
        {QNetworkReply::ProxyConnectionClosedError, "Connection to proxy closed prematurely", " closed the connection", true},
        {QNetworkReply::ProxyTimeoutError, "Proxy server connection timed out", " did not answer in time", true},
        {QNetworkReply::ProxyTimeoutError, "Connection to proxy timed out", " did not answer in time", true},
    };
    for (const Known &k : known) {
        if (error == k.error || (error == QNetworkReply::UnknownNetworkError
                                 && errorString.startsWith(QLatin1String(k.qtText), Qt::CaseInsensitive)))
            return ProxyFailure{name + QLatin1String(k.says), k.transient};
    }
    if (error == QNetworkReply::UnknownProxyError || error == QNetworkReply::ProxyConnectionRefusedError
        || error == QNetworkReply::ProxyNotFoundError)
        return ProxyFailure{name + QStringLiteral(" failed: ") + errorString};
    return std::nullopt;
}

void useProxies(QNetworkAccessManager &nam)
{
    nam.setProxyFactory(new ProxyFactory);
    QObject::connect(&nam, &QNetworkAccessManager::proxyAuthenticationRequired, &nam, &answerChallenge,
                     Qt::DirectConnection);
}

void setProxyCredentialsAsker(ProxyCredentialsAsker asker)
{
    Given &g = given();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.asker = std::move(asker);
}

void forgetProxyCredentials()
{
    Given &g = given();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.credentials.clear();
    ++g.version;
}

} // namespace storage
