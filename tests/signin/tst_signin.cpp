// Sign-in against the fake identity provider and Microsoft Graph: one browser sign-in per credential,
// later scopes from the refresh token, the Graph user id, and the ways a sign-in fails.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest/QTest>

#include "browserseam.h"
#include "common/testenv.h"
#include "common/testtokens.h"
#include "identityfake.h"
#include "signin/signin.h"

using namespace signin;
using namespace std::chrono_literals;

namespace {

QJsonObject jwtClaims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

// Runs f, which must throw; returns the failure's text.
template <typename F>
QString failureOf(F f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

// Answers each request, once its head and body are in, with the next scripted reply; keeps all it was sent.
class ScriptedHttp : public QObject {
public:
    QList<QByteArray> replies;
    QByteArray received;

    ScriptedHttp()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void serve(QTcpSocket *s)
    {
        static const QRegularExpression contentLength(QStringLiteral("content-length:\\s*(\\d+)"),
                                                      QRegularExpression::CaseInsensitiveOption);
        const QByteArray data = s->readAll();
        received += data;
        QByteArray &buffer = m_buffers[s];
        buffer += data;
        for (int head; (head = buffer.indexOf("\r\n\r\n")) >= 0;) {
            const auto m = contentLength.match(QString::fromLatin1(buffer.left(head)));
            const int total = head + 4 + (m.hasMatch() ? m.captured(1).toInt() : 0);
            if (buffer.size() < total)
                return;
            buffer.remove(0, total);
            s->write(replies.isEmpty() ? QByteArray("HTTP/1.1 500 No script\r\nContent-Length: 0\r\n\r\n")
                                       : replies.takeFirst());
        }
    }
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

QByteArray redirectTo(const QString &url, int status = 302)
{
    return QStringLiteral("HTTP/1.1 %1 Moved\r\nLocation: %2\r\nContent-Length: 0\r\n\r\n").arg(status).arg(url).toLatin1();
}

} // namespace

class SignInTest : public QObject {
    Q_OBJECT
    QString idp, graph, tenant, client, oid;

    std::shared_ptr<storage::TokenCredential> credential(BrowserSeam &browser,
                                                         std::chrono::milliseconds timeout = 30s)
    {
        return getEntraID(idp, tenant, client, browser.launcher(), timeout);
    }

private slots:
    void initTestCase()
    {
        VELLORA_REQUIRE_ENV(idp_, "VELLORA_TEST_IDP");
        VELLORA_REQUIRE_ENV(graph_, "VELLORA_TEST_GRAPH");
        idp = idp_;
        graph = graph_;
        tenant = testsupport::serviceEnv("VELLORA_TEST_TENANT_ID");
        client = testsupport::serviceEnv("VELLORA_TEST_CLIENT_ID");
        oid = testsupport::serviceEnv("VELLORA_TEST_USER_OID");
    }

    // The first token request opens the browser once; Graph gives the user's id; storage and blob-endpoint
    // tokens come from the refresh token without a second browser sign-in, then from the cache.
    void oneBrowserSignInServesEveryScope()
    {
        BrowserSeam browser;
        const auto cred = credential(browser);
        QCOMPARE(browser.launches, 0);   // making the credential asks nothing
        const QJsonObject before = identityfake::stats(idp);

        QCOMPARE(readUserId(*cred, graph), oid);
        QCOMPARE(browser.launches, 1);
        QCOMPARE(browser.lastCallbackStatus, 200);
        QCOMPARE(browser.lastRedirect.host(), QStringLiteral("127.0.0.1"));
        const QUrlQuery authorize(browser.lastAuthorizeUrl);
        QCOMPARE(browser.lastAuthorizeUrl.path(), QStringLiteral("/%1/oauth2/v2.0/authorize").arg(tenant));
        QCOMPARE(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(authorize.queryItemValue(QStringLiteral("state")).size() >= 32);
        QVERIFY(authorize.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded).contains("offline_access"));

        const QString storageToken = cred->token(storage::storageScope());
        QCOMPARE(jwtClaims(storageToken).value("aud").toString(), QStringLiteral("https://storage.azure.com"));
        const QString blobToken = cred->token(QStringLiteral("https://devstoreaccount1.blob.vellora.test:4443/.default"));
        QCOMPARE(jwtClaims(blobToken).value("aud").toString(),
                 QStringLiteral("https://devstoreaccount1.blob.core.windows.net"));
        QCOMPARE(jwtClaims(blobToken).value("oid").toString(), oid);
        QCOMPARE(cred->token(storage::storageScope()), storageToken);   // cached
        QCOMPARE(browser.launches, 1);

        const QJsonObject after = identityfake::stats(idp);
        QCOMPARE(after.value("authorize").toInt() - before.value("authorize").toInt(), 1);
        QCOMPARE(after.value("codeRedeemed").toInt() - before.value("codeRedeemed").toInt(), 1);
        QCOMPARE(after.value("refreshed").toInt() - before.value("refreshed").toInt(), 2);

        // A new credential signs in anew.
        BrowserSeam second;
        QCOMPARE(readUserId(*credential(second), graph), oid);
        QCOMPARE(second.launches, 1);
    }

    // A cached token is used only while it has a good while to live; one about to expire is renewed.
    void tokensNearExpiryAreRenewed()
    {
        BrowserSeam browser;
        const auto cred = credential(browser);
        cred->token(graphScope(graph));
        QVERIFY(identityfake::setTokenLifetime(idp, 60));
        const int before = identityfake::stats(idp).value("refreshed").toInt();
        cred->token(storage::storageScope());
        cred->token(storage::storageScope());
        QVERIFY(identityfake::setTokenLifetime(idp, 3600));
        QCOMPARE(identityfake::stats(idp).value("refreshed").toInt() - before, 2);
        QCOMPARE(browser.launches, 1);
    }

    // The user closes the browser: after the (here short) wait the sign-in fails; the credential can try again.
    void abandonedSignInTimesOut()
    {
        BrowserSeam browser;
        browser.mode = BrowserSeam::Mode::Ignore;
        const auto cred = credential(browser, 400ms);
        QElapsedTimer timer;
        timer.start();
        const QString text = failureOf([&] { cred->token(storage::storageScope()); });
        QVERIFY2(text.startsWith(QStringLiteral("Sign-in failed")), qPrintable(text));
        QVERIFY(timer.elapsed() >= 350);
        QVERIFY(timer.elapsed() < 10000);

        browser.mode = BrowserSeam::Mode::Follow;
        QCOMPARE(readUserId(*cred, graph), oid);
        QCOMPARE(browser.launches, 2);
    }

    // An answer with a state this sign-in did not issue is not taken: no code is redeemed.
    void forgedStateIsIgnored()
    {
        BrowserSeam browser;
        browser.mode = BrowserSeam::Mode::TamperState;
        const auto cred = credential(browser, 1500ms);
        const int redeemed = identityfake::stats(idp).value("codeRedeemed").toInt();
        const QString text = failureOf([&] { cred->token(storage::storageScope()); });
        QVERIFY2(text.startsWith(QStringLiteral("Sign-in failed")), qPrintable(text));
        QCOMPARE(identityfake::stats(idp).value("codeRedeemed").toInt(), redeemed);

        // Nor does a refusal under a forged state end the sign-in: it waits for its own answer.
        QVERIFY(identityfake::failNext(idp, QStringLiteral("authorize")));
        QElapsedTimer timer;
        timer.start();
        const QString refused = failureOf([&] { cred->token(storage::storageScope()); });
        QVERIFY2(refused.contains(QStringLiteral("not completed")), qPrintable(refused));
        QVERIFY(timer.elapsed() >= 1400);
    }

    // Refusals fail at once (not after the wait) with the server's reason and no token in the text.
    void refusalsFailAtOnce_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("reason");
        QTest::newRow("user denies consent") << "authorize" << "access_denied";
        QTest::newRow("code not redeemed") << "token" << "invalid_grant";
    }
    void refusalsFailAtOnce()
    {
        QFETCH(QString, hook);
        QFETCH(QString, reason);
        BrowserSeam browser;
        const auto cred = credential(browser, 60s);
        QVERIFY(identityfake::failNext(idp, hook));
        QElapsedTimer timer;
        timer.start();
        const QString text = failureOf([&] { cred->token(storage::storageScope()); });
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1Char('+')), qPrintable(text));   // the reason is decoded
        QVERIFY(timer.elapsed() < 10000);
    }

    // A refused refresh fails that token request; the text names the reason and holds no token.
    void refusedRefresh()
    {
        BrowserSeam browser;
        const auto cred = credential(browser);
        const QString first = cred->token(graphScope(graph));
        QVERIFY(identityfake::failNext(idp, QStringLiteral("token")));
        const QString text = failureOf([&] { cred->token(storage::storageScope()); });
        QVERIFY2(text.contains(QStringLiteral("invalid_grant")), qPrintable(text));
        QVERIFY(!text.contains(first));
        QCOMPARE(browser.launches, 1);
    }

    // Graph answers with an error body: no user id, a failure naming the error, no token in the text.
    void graphErrorBody()
    {
        BrowserSeam browser;
        const auto cred = credential(browser);
        const QString token = cred->token(graphScope(graph));
        QVERIFY(identityfake::failNext(idp, QStringLiteral("graph")));
        const QString text = failureOf([&] { readUserId(*cred, graph); });
        QVERIFY2(text.contains(QStringLiteral("no user id")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("InvalidAuthenticationToken")), qPrintable(text));
        QVERIFY(!text.contains(token));
        QCOMPARE(readUserId(*cred, graph), oid);   // the next request works again
    }

    // Graph answers with a redirect to another host: the token is not carried there, and the sign-in fails.
    void graphRedirectIsNotFollowed()
    {
        ScriptedHttp elsewhere, graphServer;
        graphServer.replies << redirectTo(elsewhere.url() + QStringLiteral("/v1.0/me"));
        testsupport::FakeCredential cred;
        const QString text = failureOf([&] { readUserId(cred, graphServer.url()); });
        QVERIFY2(text.contains(QStringLiteral("HTTP 302")), qPrintable(text));
        QVERIFY2(elsewhere.received.isEmpty(), elsewhere.received.constData());
    }

    // The token endpoint answers the code redemption or a refresh with a redirect to another host: the
    // code, verifier or refresh token is not sent there, and the token request fails at once.
    void tokenRedirectIsNotFollowed_data()
    {
        QTest::addColumn<bool>("onRefresh");
        QTest::newRow("code redemption") << false;
        QTest::newRow("refresh") << true;
    }
    void tokenRedirectIsNotFollowed()
    {
        QFETCH(bool, onRefresh);
        ScriptedHttp elsewhere, idpServer;
        const QByteArray tokens = R"({"access_token":"a.b.c","refresh_token":"the-refresh-token","expires_in":3600,"token_type":"Bearer"})";
        if (onRefresh) {
            idpServer.replies << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                     + QByteArray::number(tokens.size()) + "\r\n\r\n" + tokens;
        }
        idpServer.replies << redirectTo(elsewhere.url() + QStringLiteral("/token"), 307);

        // A browser in which the user signs in at once: sent back with a code and the sign-in's state.
        QNetworkAccessManager browserNam;
        const auto cred = getEntraID(idpServer.url(), tenant, client, [&browserNam](const QUrl &authorize) {
            const QUrlQuery asked(authorize);
            QUrl back(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            back.setQuery(QStringLiteral("code=the-code&state=") + asked.queryItemValue(QStringLiteral("state")));
            QTimer::singleShot(0, &browserNam, [&browserNam, back] {
                QNetworkReply *r = browserNam.get(QNetworkRequest(back));
                QObject::connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
            });
            return true;
        }, 20s);
        if (onRefresh)
            QCOMPARE(cred->token(QStringLiteral("https://one.example/.default")), QStringLiteral("a.b.c"));
        QElapsedTimer timer;
        timer.start();
        const QString text = failureOf([&] { cred->token(QStringLiteral("https://two.example/.default")); });
        QVERIFY2(text.contains(QStringLiteral("307")), qPrintable(text));
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY2(elsewhere.received.isEmpty(), elsewhere.received.constData());
    }

    void unreachableGraph()
    {
        BrowserSeam browser;
        const auto cred = credential(browser);
        const QString text = failureOf([&] { readUserId(*cred, QStringLiteral("http://127.0.0.1:9")); });
        QVERIFY2(text.startsWith(QStringLiteral("Microsoft Graph request failed")), qPrintable(text));
    }

    // While the browser sign-in is waited for, the program's windows take no input (no handler runs again).
    void inputIsHeldOffWhileWaiting()
    {
        QPushButton button(QStringLiteral("Press"));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        int presses = 0;
        connect(&button, &QPushButton::clicked, this, [&] { ++presses; });
        BrowserSeam browser;
        browser.mode = BrowserSeam::Mode::Ignore;
        const auto cred = credential(browser, 600ms);
        QTimer::singleShot(100, &button, [&] { QTest::mouseClick(&button, Qt::LeftButton); });
        QTimer::singleShot(200, &button, [&] { QTest::keyClick(&button, Qt::Key_Space); });
        failureOf([&] { cred->token(storage::storageScope()); });
        QCOMPARE(presses, 0);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);
    }

    // Last: quitting the application ends a waiting sign-in at once (it leaves the event loops quitting).
    void quittingEndsTheWait()
    {
        BrowserSeam browser;
        browser.mode = BrowserSeam::Mode::Ignore;
        const auto cred = credential(browser, 60s);
        QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
        QElapsedTimer timer;
        timer.start();
        const QString text = failureOf([&] { cred->token(storage::storageScope()); });
        QVERIFY2(text.contains(QStringLiteral("closing")), qPrintable(text));
        QVERIFY(timer.elapsed() < 10000);
    }
};

QTEST_MAIN(SignInTest)
#include "tst_signin.moc"
