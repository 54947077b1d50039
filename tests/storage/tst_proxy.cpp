// Proxies as institutions run them: which proxy the environment names for a link, and the storage calls
// through a loopback HTTP proxy that tunnels, asks for Basic credentials or refuses.
#include <QElapsedTimer>
#include <QtTest>

#include "common/httpproxyfake.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "storage/blobclient.h"
#include "storage/links.h"
#include "storage/proxy.h"
#include "storage/storageerror.h"

namespace {

const QString kContainer = QStringLiteral("proxy-tests");

} // namespace

class TestProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void resolvedFromTheEnvironment_data();
    void resolvedFromTheEnvironment();
    void proxyUrlCarriesEncodedCredentials();
    void callsGoThroughTheProxy_data();
    void callsGoThroughTheProxy();
    void credentialsInTheUrlGoOnTheFirstConnect();
    void proxyThatRefusesFailsAtOnce_data();
    void proxyThatRefusesFailsAtOnce();
    void askerAnswersTheChallengeOnce();

private:
    QString blobLink(const QString &endpoint);

    std::unique_ptr<testsupport::SharedKeyClient> m_azurite;
    QString m_host;   // http://devstoreaccount1.blob.vellora.test:PORT
};

void TestProxy::initTestCase()
{
    testsupport::useQuickRetries(4);
    m_host = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB_HOST");
    if (m_host.isEmpty())
        return;
    VELLORA_NO_THROW({
        m_azurite = std::make_unique<testsupport::SharedKeyClient>(m_host);
        m_azurite->createContainer(kContainer);
        m_azurite->uploadBlob(kContainer, "f.bin", "through the proxy\n");
    });
}

void TestProxy::cleanup()
{
    setProxyVariables({});
    storage::setProxyCredentialsAsker({});
    storage::forgetProxyCredentials();
}

QString TestProxy::blobLink(const QString &endpoint)
{
    QString link = m_azurite->blobLink(kContainer, "f.bin");
    return endpoint + link.mid(m_host.size());
}

void TestProxy::resolvedFromTheEnvironment_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("expected");   // describeProxy(), "" for direct, "socks:" prefix for SOCKS
    const QString https = "https://acct.blob.core.windows.net/data/f.bin";
    const QString http = "http://acct.blob.core.windows.net/data/f.bin";
    QTest::newRow("none") << https << QStringList{} << "";
    QTest::newRow("https_proxy") << https << QStringList{"https_proxy=http://p1:3128"} << "p1:3128";
    QTest::newRow("HTTPS_PROXY") << https << QStringList{"HTTPS_PROXY=http://p2:3128"} << "p2:3128";
    QTest::newRow("http_proxy for http") << http << QStringList{"http_proxy=http://p3:8080"} << "p3:8080";
    QTest::newRow("HTTP_PROXY for http") << http << QStringList{"HTTP_PROXY=http://p4:8080"} << "p4:8080";
    QTest::newRow("http_proxy alone serves https") << https << QStringList{"http_proxy=http://p5:8080"} << "p5:8080";
    QTest::newRow("all_proxy") << https << QStringList{"all_proxy=http://p6:3128"} << "p6:3128";
    QTest::newRow("ALL_PROXY") << https << QStringList{"ALL_PROXY=http://p7:3128"} << "p7:3128";
    QTest::newRow("the scheme's own wins over all_proxy")
        << https << QStringList{"all_proxy=http://p8:1", "https_proxy=http://p9:2"} << "p9:2";
    QTest::newRow("no scheme: http") << https << QStringList{"https_proxy=p10:3128"} << "p10:3128";
    QTest::newRow("no port: 80") << https << QStringList{"all_proxy=http://p11"} << "p11:80";
    QTest::newRow("socks5") << https << QStringList{"all_proxy=socks5://s1:1080"} << "socks:s1:1080";
    QTest::newRow("no_proxy names the domain")
        << https << QStringList{"https_proxy=http://p1:3128", "no_proxy=.core.windows.net"} << "";
    QTest::newRow("NO_PROXY keeps all_proxy away")
        << https << QStringList{"all_proxy=http://p6:3128", "NO_PROXY=blob.core.windows.net"} << "";
    QTest::newRow("NO_PROXY star") << https << QStringList{"ALL_PROXY=http://p6:3128", "NO_PROXY=*"} << "";
    QTest::newRow("no_proxy for another host")
        << https << QStringList{"all_proxy=http://p6:3128", "no_proxy=example.org,10.0.0.0/8"} << "p6:3128";
    QTest::newRow("no_proxy with a subnet")
        << "https://10.1.2.3/data/f.bin" << QStringList{"all_proxy=http://p6:3128", "no_proxy=10.0.0.0/8"} << "";
}

void TestProxy::resolvedFromTheEnvironment()
{
    QFETCH(QString, url);
    QFETCH(QStringList, variables);
    QFETCH(QString, expected);
    setProxyVariables(variables);
    const QNetworkProxy proxy = storage::proxyFor(QUrl(url));
    if (expected.isEmpty()) {
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        QCOMPARE(storage::proxyUrl(proxy), QString());
        return;
    }
    const bool socks = expected.startsWith("socks:");
    QCOMPARE(proxy.type(), socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy);
    QCOMPARE(storage::describeProxy(proxy), socks ? expected.mid(6) : expected);
}

void TestProxy::proxyUrlCarriesEncodedCredentials()
{
    setProxyVariables({"https_proxy=http://al%40ice:s3c%3Aret%2F@proxy.example:3128"});
    const QNetworkProxy proxy = storage::proxyFor(QUrl("https://acct.blob.core.windows.net/data/f"));
    QCOMPARE(proxy.user(), QStringLiteral("al@ice"));
    QCOMPARE(proxy.password(), QStringLiteral("s3c:ret/"));
    const QUrl back(storage::proxyUrl(proxy));
    QCOMPARE(back.userName(QUrl::FullyDecoded), QStringLiteral("al@ice"));
    QCOMPARE(back.password(QUrl::FullyDecoded), QStringLiteral("s3c:ret/"));
    QCOMPARE(back.host(), QStringLiteral("proxy.example"));
    QCOMPARE(back.port(), 3128);
    QCOMPARE(storage::describeProxy(proxy), QStringLiteral("proxy.example:3128"));
}

void TestProxy::callsGoThroughTheProxy_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("https");
    QTest::newRow("http_proxy") << "http_proxy" << false;
    QTest::newRow("HTTP_PROXY") << "HTTP_PROXY" << false;
    QTest::newRow("all_proxy") << "all_proxy" << false;
    QTest::newRow("ALL_PROXY") << "ALL_PROXY" << false;
    QTest::newRow("https_proxy, TLS in the tunnel") << "https_proxy" << true;
    QTest::newRow("HTTPS_PROXY, TLS in the tunnel") << "HTTPS_PROXY" << true;
}

void TestProxy::callsGoThroughTheProxy()
{
    QFETCH(QString, variable);
    QFETCH(bool, https);
    if (!m_azurite)
        QSKIP("VELLORA_TEST_AZURITE_BLOB_HOST is not set: start the test services first");
    QString endpoint = m_host;
    if (https) {
        VELLORA_REQUIRE_ENV(tls, "VELLORA_TEST_AZURITE_HTTPS_HOST");
        VELLORA_REQUIRE_TEST_CA();
        endpoint = tls;
        VELLORA_NO_THROW({
            testsupport::SharedKeyClient azurite(tls);
            azurite.createContainer(kContainer);
            azurite.uploadBlob(kContainer, "f.bin", "through the proxy\n");
        });
    }
    HttpProxyFake proxy;
    QVERIFY(proxy.listen());
    setProxyVariables({variable + "=" + proxy.address()});
    const auto link = storage::parseBlobLink(blobLink(endpoint));
    QVERIFY(link);
    storage::BlobClient client(*link);
    VELLORA_NO_THROW(QCOMPARE(client.getProperties().size, qint64(18)));
    QVERIFY(proxy.tunnels() >= 1);
    QCOMPARE(proxy.forwarded(), 0);   // tunnelled, http as well: the proxy never sees a request
    const QUrl target(endpoint);
    QVERIFY2(proxy.targets().contains(target.host().toLatin1() + ':' + QByteArray::number(target.port())),
             proxy.targets().join(' ').constData());
}

void TestProxy::credentialsInTheUrlGoOnTheFirstConnect()
{
    if (!m_azurite)
        QSKIP("VELLORA_TEST_AZURITE_BLOB_HOST is not set: start the test services first");
    HttpProxyFake proxy;
    QVERIFY(proxy.listen());
    proxy.requireBasic("alice", "s3cret");
    setProxyVariables({"http_proxy=" + proxy.address("alice", "s3cret")});
    storage::BlobClient client(*storage::parseBlobLink(blobLink(m_host)));
    VELLORA_NO_THROW(client.getProperties());
    VELLORA_NO_THROW(client.getProperties());
    QCOMPARE(proxy.challenges(), 0);
    QCOMPARE(proxy.requests(), proxy.tunnels());
}

void TestProxy::proxyThatRefusesFailsAtOnce_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("says");
    QTest::newRow("asks for credentials") << "407"
                                          << "asks for a user name and password (HTTP 407); put them in the proxy's "
                                             "address, before its host: USER:PASSWORD@127.0.0.1:";
    QTest::newRow("refuses the credentials") << "407 wrong" << "refused the user name and password";
    QTest::newRow("forbids the tunnel") << "403" << "refused to let the connection through";
    QTest::newRow("not listening") << "closed" << "refused the connection";
}

void TestProxy::proxyThatRefusesFailsAtOnce()
{
    QFETCH(QString, shape);
    QFETCH(QString, says);
    if (!m_azurite)
        QSKIP("VELLORA_TEST_AZURITE_BLOB_HOST is not set: start the test services first");
    auto proxy = std::make_unique<HttpProxyFake>();
    QVERIFY(proxy->listen());
    QString address = proxy->address();
    if (shape.startsWith("407"))
        proxy->requireBasic("alice", "s3cret");
    if (shape == "407 wrong")
        address = proxy->address("alice", "wrongpass");
    if (shape == "403")
        proxy->refuseAll();
    if (shape == "closed")
        proxy.reset();   // its port is free again, and nothing answers on it
    setProxyVariables({"http_proxy=" + address});
    storage::BlobClient client(*storage::parseBlobLink(blobLink(m_host)));
    QString text;
    try {
        client.getProperties();
        QFAIL("the call went through a proxy that refused it");
    } catch (const storage::StorageError &e) {
        text = e.text();
    }
    QVERIFY2(text.contains(says), qPrintable(text));
    QVERIFY2(text.contains("the proxy 127.0.0.1:" + address.section(':', -1)), qPrintable(text));
    QVERIFY2(!text.contains("wrongpass") && !text.contains("s3cret") && !text.contains("REDACTED"), qPrintable(text));
    if (proxy)
        QVERIFY2(proxy->requests() <= 2, "the refused request was tried again");
}

void TestProxy::askerAnswersTheChallengeOnce()
{
    if (!m_azurite)
        QSKIP("VELLORA_TEST_AZURITE_BLOB_HOST is not set: start the test services first");
    HttpProxyFake proxy;
    QVERIFY(proxy.listen());
    proxy.requireBasic("alice", "s3cret");
    setProxyVariables({"http_proxy=" + proxy.address()});
    QList<storage::ProxyChallenge> asked;
    storage::setProxyCredentialsAsker([&](const storage::ProxyChallenge &challenge) {
        asked << challenge;
        return std::optional<storage::ProxyCredentials>({"alice", "s3cret"});
    });
    {
        storage::BlobClient first(*storage::parseBlobLink(blobLink(m_host)));
        VELLORA_NO_THROW(first.getProperties());
    }
    // A later client, on connections of its own, takes what the user gave.
    storage::BlobClient second(*storage::parseBlobLink(blobLink(m_host)));
    VELLORA_NO_THROW(second.getProperties());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().proxy, "127.0.0.1:" + QString::number(proxy.port()));
    QCOMPARE(asked.first().realm, QStringLiteral("vellora-test"));
    QVERIFY(!asked.first().refused);
    QCOMPARE(storage::proxyFor(QUrl(m_host)).user(), QStringLiteral("alice"));
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
