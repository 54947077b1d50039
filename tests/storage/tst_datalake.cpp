/*
 * Tests the Data Lake client and the level reader against a fake service that is loaded with a
 * small tree of paths and counts the requests it gets. Most tests call loadTree or putTree first,
 * run calls through a client, and then compare the results, the counters or the StorageError
 * thrown. Special credentials stand in for a wrongly signed token and for a sign-in that takes
 * time. The last test sends raw requests past the client, to check the fake itself.
 */
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>
#include <QTcpServer>
#include <QtTest/QTest>

#include "common/datalakefake.h"
#include "common/testenv.h"
#include "common/testtokens.h"
#include "storage/datalakeclient.h"
#include "storage/levelreader.h"
#include "storage/storageerror.h"

using storage::DataLakeClient;
using storage::StorageError;
using testsupport::DataLakeFake;

namespace {

const QString kUser = QStringLiteral("11111111-2222-3333-4444-555555555555");
// arg() replaces both %1 markers with the same user. The string holds access entries as well as a
// default entry, and the client must hand it on unchanged.
const QString kAcl = QStringLiteral("user::rwx,user:%1:r-x,group::r-x,mask::r-x,other::---,default:user:%1:r-x").arg(kUser);

// A credential that signs its tokens with a key of its own.
class OtherKeyCredential : public storage::TokenCredential {
public:
    QString token(const QString &) override
    {
        // Audience and times are all acceptable, valid from a minute ago for another ten minutes,
        // so the signature is the only ground for refusing the token.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return testsupport::makeJwt({{"aud", "https://storage.azure.com"}, {"exp", now + 600}, {"nbf", now - 60}},
                                    "some-other-key");
    }
};

// Like the sign-in credential: every token request waits for the network a moment (events are served
// meanwhile), and asking again while one waits is a failure.
class WaitingCredential : public storage::TokenCredential {
public:
    // Counted as well as thrown, so that a test notices the second request even if the caller
    // handles the exception.
    int reentered = 0;
    QString token(const QString &scope) override
    {
        if (m_busy) {
            ++reentered;
            throw std::runtime_error("A sign-in is already in progress.");
        }
        m_busy = true;
        // Clears the flag on every way out, including an exception from m_inner; otherwise one
        // failure would make all later requests look reentrant.
        const auto done = qScopeGuard([this] { m_busy = false; });
        // The nested loop delivers network answers and timers of the same thread while token() has
        // not returned yet. That is how code under test can get back in here.
        QEventLoop wait;
        QTimer::singleShot(5, &wait, &QEventLoop::quit);
        wait.exec();
        return m_inner.token(scope);
    }

private:
    testsupport::FakeCredential m_inner;
    bool m_busy = false;
};

// Writes entries as "name:length", with a "/" after a directory's name, joined by spaces: a folder
// "set" becomes "set/:0". The order is kept, so one string comparison checks names, kinds, lengths
// and order together.
QString describe(const QVector<storage::PathEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.name + (e.isDirectory ? "/" : "") + ":" + QString::number(e.contentLength);
    return out.join(' ');
}

} // namespace

class TestDataLake : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listing_data();
    void listing();
    void pagingReadsEveryPage();
    void accessControl();
    void levelReader();
    void failures_data();
    void failures();
    void refusedTokens();
    void unreachableHost();
    void fakeChecksRequests_data();
    void fakeChecksRequests();

private:
    // With "numbers" set, the fake is told to give lengths as JSON numbers instead of strings.
    void loadTree(bool numbers = false);
    // Must end in "/", since fakeChecksRequests appends "data?..." to it directly.
    QString m_endpoint;
    std::unique_ptr<DataLakeFake> m_fake;
    // Shared by the tests that need a good token. Its list of scopes grows across them, so only
    // the last item says something about the current call.
    testsupport::FakeCredential m_credential;
};

void TestDataLake::initTestCase()
{
    testsupport::useQuickRetries();
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_DATALAKE");
    m_endpoint = endpoint;
    m_fake = std::make_unique<DataLakeFake>(endpoint);
}

// Loads the fake with the common tree: four entries at the root and eight in "set". Tests that
// compare call counts start with this and expect to see only the calls they make afterwards.
void TestDataLake::loadTree(bool numbers)
{
    // The root entries are not in alphabetical order, so a client that sorted them would be
    // noticed. The length of 5000000000 is above 4294967295 and gets lost in a 32-bit integer.
    QJsonArray entries{
        DataLakeFake::folder("zeta", kAcl),
        DataLakeFake::file("alpha.txt", 12, kAcl),
        DataLakeFake::file("empty.bin", 0, kAcl),
        DataLakeFake::folder("set", kAcl),
        DataLakeFake::folder("set/empty", "user::rwx,other::---"),
        QJsonObject{{"path", "set/denied.txt"}, {"size", 1}, {"failAcl", true}},
        DataLakeFake::file("set/a b#1%.txt", 5000000000LL, "user::rw-,user:other:r--"),
    };
    // Five files of 1 to 5 bytes join the three entries already in "set". With three entries to a
    // page, that folder takes pages of 3, 3 and 2.
    for (int i = 0; i < 5; ++i)
        entries << DataLakeFake::file(QStringLiteral("set/f%1.bin").arg(i), i + 1, kAcl);
    // Listing "zeta" is set to fail and listing "set/empty" to give a broken answer; failures_data
    // counts on both. Neither affects the listing of the parent folder.
    VELLORA_NO_THROW(m_fake->putTree(QJsonObject{{"pageSize", 3}, {"numbers", numbers}, {"entries", entries},
                                                 {"failList", QJsonArray{"zeta"}},
                                                 {"brokenList", QJsonArray{"set/empty"}}}));
}

void TestDataLake::listing_data()
{
    QTest::addColumn<bool>("numbers");
    QTest::newRow("lengths as strings") << false;
    QTest::newRow("lengths as numbers") << true;
}

void TestDataLake::listing()
{
    QFETCH(bool, numbers);
    loadTree(numbers);
    DataLakeClient client(m_endpoint, "data", m_credential);
    // The root is given as an empty path and the folder with slashes on both sides; the client has
    // to accept both forms.
    VELLORA_NO_THROW(
        // The service's order, not sorted; names from the root without a leading "/".
        QCOMPARE(describe(client.listPaths("")), QStringLiteral("zeta/:0 alpha.txt:12 empty.bin:0 set/:0"));
        QCOMPARE(describe(client.listPaths("/set/")),
                 QStringLiteral("set/empty/:0 set/denied.txt:1 set/a b#1%.txt:5000000000 set/f0.bin:1 set/f1.bin:2 "
                                "set/f2.bin:3 set/f3.bin:4 set/f4.bin:5")));
    // endsWith on a string list compares its last item, so this checks the scope of the latest
    // token request.
    QVERIFY(m_credential.scopes().endsWith(storage::storageScope()));
}

void TestDataLake::pagingReadsEveryPage()
{
    loadTree();
    DataLakeClient client(m_endpoint, "data", m_credential);
    QVector<storage::PathEntry> entries;
    VELLORA_NO_THROW(entries = client.listPaths("set"));
    QCOMPARE(entries.size(), 8);
    const QJsonObject stats = m_fake->stats();
    // Eight entries in pages of three need exactly three requests; a fourth would mean that the
    // client asked again after the last page.
    QCOMPARE(stats.value("listPaths").toInt(), 3);
    const QJsonArray calls = stats.value("calls").toArray();
    QCOMPARE(calls.size(), 3);
    // Only the first request goes out without a continuation.
    QCOMPARE(calls.at(0).toObject().value("continuation").toBool(), false);
    // The client asks for 5000 but gets pages of 3, so it must go by the continuation and not take
    // a page shorter than requested for the last one.
    QCOMPARE(calls.at(0).toObject().value("maxResults").toInt(), 5000);   // the largest page the service gives
    QCOMPARE(calls.at(1).toObject().value("continuation").toBool(), true);
    // The continuation does not replace the folder: later requests must still name it.
    QCOMPARE(calls.at(2).toObject().value("directory").toString(), QStringLiteral("set"));
}

void TestDataLake::accessControl()
{
    loadTree();
    DataLakeClient client(m_endpoint, "data", m_credential);
    // In the second path "#" would start a URL fragment and "%" an escape, so the read finds the
    // file only if the client encodes them.
    VELLORA_NO_THROW(QCOMPARE(client.getAccessControl("set/f0.bin"), kAcl);
                     QCOMPARE(client.getAccessControl("set/a b#1%.txt"), QStringLiteral("user::rw-,user:other:r--"));
                     QCOMPARE(client.getAccessControl("zeta"), kAcl));
    // One request for each path, with no listing to look the path up first.
    QCOMPARE(m_fake->accessControlCalls(), 3);
    QCOMPARE(m_fake->listPathsCalls(), 0);
}

// Entries with their ACLs in the listing's order across pages, with a few reads in flight; a failure of
// the caller's own handler ends the run there, like a failed read.
void TestDataLake::levelReader()
{
    QJsonArray entries;
    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        // Every file has an ACL with its own number, so an ACL paired with the wrong entry shows
        // up as a difference from "expected".
        entries << DataLakeFake::file(QStringLiteral("d/f%1").arg(i), i + 1, QStringLiteral("user:u%1:r--").arg(i));
        expected << QStringLiteral("d/f%1=user:u%1:r--").arg(i);
    }
    VELLORA_NO_THROW(m_fake->putTree(QJsonObject{{"pageSize", 3}, {"entries", entries}}));
    // The size is compared after an entry is added and is then at least 1, so 0 never matches and
    // the run goes to the end. With 5 the handler throws on the fifth entry.
    for (const int stopAt : {0, 5}) {
        QStringList handed;
        storage::LevelReader reader(m_endpoint, "data", m_credential, 4);
        try {
            reader.readFirstPage("/d/");
            reader.run([&](const storage::PathEntry &e, const QString &acl) {
                handed << e.name + "=" + acl;
                if (handed.size() == stopAt)
                    throw std::runtime_error("stop here");
            });
            // Reached only when run() returns normally. With stopAt 5 that would mean the
            // handler's exception got lost.
            QVERIFY(stopAt == 0);
        } catch (const std::runtime_error &e) {
            // Comparing the text makes sure that it is the handler's own exception and not some
            // other failure.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("stop here"));
        }
        // After the exception no further entry may be handed over, even if reads were still in
        // flight: exactly the first five remain.
        QCOMPARE(handed, stopAt ? expected.mid(0, stopAt) : expected);
    }

    // Answers and retries that come due while the credential waits for a token send nothing meanwhile.
    for (int i = 0; i < 10; i += 3) {
        QJsonObject busy = entries[i].toObject();
        busy.insert("busyAcl", 1);
        // toObject() returned a copy, so the changed object has to be put back into the array.
        entries[i] = busy;
    }
    VELLORA_NO_THROW(m_fake->putTree(QJsonObject{{"pageSize", 3}, {"busyPages", QJsonObject{{"d", 1}}},
                                                 {"entries", entries}}));
    WaitingCredential waiting;
    QStringList handed;
    storage::LevelReader reader(m_endpoint, "data", waiting, 4);
    VELLORA_NO_THROW(reader.readFirstPage("d");
                     reader.run([&](const storage::PathEntry &e, const QString &acl) { handed << e.name + "=" + acl; }));
    // The order must be the same as without busy answers, although the marked entries get their
    // ACLs later than their neighbours.
    QCOMPARE(handed, expected);
    QCOMPARE(waiting.reentered, 0);

    // A token that cannot be had once the reads begin: the run ends with that failure.
    testsupport::FakeCredential failing;
    storage::LevelReader refused(m_endpoint, "data", failing, 4);
    // The first page is read while the credential still works. It fails only from the next line
    // on, so the exception has to come from run().
    VELLORA_NO_THROW(refused.readFirstPage("d"));
    failing.setFail(true);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, refused.run([](const storage::PathEntry &, const QString &) {
        QFAIL("an entry without its access control list was handed over");
    }));
}

// "call" picks the client method; "listfs" is a listing too, but in a file system the fake does
// not have. Status 0 with an empty code stands for an answer that arrived but could not be
// understood.
void TestDataLake::failures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("no such folder") << "list" << "nothere" << 404 << "PathNotFound";
    QTest::newRow("listing fails") << "list" << "zeta" << 500 << "InternalError";
    QTest::newRow("malformed answer") << "list" << "set/empty" << 0 << "";
    QTest::newRow("other file system") << "listfs" << "" << 404 << "FilesystemNotFound";
    QTest::newRow("ACL refused") << "acl" << "set/denied.txt" << 403 << "AuthorizationPermissionMismatch";
    QTest::newRow("ACL of a missing path") << "acl" << "set/nothere" << 404 << "PathNotFound";
}

void TestDataLake::failures()
{
    QFETCH(QString, call);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    loadTree();
    DataLakeClient client(m_endpoint, call == "listfs" ? "other" : "data", m_credential);
    try {
        if (call == "acl")
            client.getAccessControl(path);
        else
            client.listPaths(path);
        QFAIL("a failing call succeeded");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), status);
        QCOMPARE(e.errorCode(), code);
        // A malformed answer has neither status nor code that the text could name.
        if (status)
            QVERIFY2(e.text().contains(QString::number(status)) && e.text().contains(code), qPrintable(e.text()));
        // A JSON web token starts with "eyJ", the base64url form of the opening of its JSON
        // header, so this shows whether a token got into the text.
        QVERIFY2(!e.text().contains(QLatin1String("eyJ")), qPrintable(e.text()));
    }
}

void TestDataLake::refusedTokens()
{
    loadTree();
    // A negative lifetime gives a token that ran out a minute before it was made.
    testsupport::TokenClaims expired;
    expired.lifetimeSeconds = -60;
    testsupport::FakeCredential expiredCredential(expired);
    testsupport::TokenClaims vault;
    vault.audience = "https://vault.azure.net";
    testsupport::FakeCredential vaultCredential(vault);
    OtherKeyCredential forged;
    // The casts give all three pointers the same type, without which the braced list could not be
    // deduced.
    for (storage::TokenCredential *credential : {static_cast<storage::TokenCredential *>(&expiredCredential),
                                                 static_cast<storage::TokenCredential *>(&vaultCredential),
                                                 static_cast<storage::TokenCredential *>(&forged)}) {
        DataLakeClient client(m_endpoint, "data", *credential);
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    client.listPaths("");
                else
                    client.getAccessControl("alpha.txt");
                QFAIL("a refused token was taken");
            } catch (const StorageError &e) {
                QCOMPARE(e.httpStatus(), 401);
                QCOMPARE(e.errorCode(), QStringLiteral("InvalidAuthenticationInfo"));
                QVERIFY2(!e.text().contains(QLatin1String("eyJ")), qPrintable(e.text()));
            }
        }
    }
    // Three credentials with two calls each make six refusals. A higher number would mean that the
    // client retried a 401, which cannot succeed with the same token.
    QCOMPARE(m_fake->stats().value("refused").toInt(), 6);
    QCOMPARE(m_fake->listPathsCalls() + m_fake->accessControlCalls(), 0);

    // A credential that cannot give a token: its own failure comes through, and nothing is sent.
    testsupport::FakeCredential failing;
    failing.setFail(true);
    DataLakeClient client(m_endpoint, "data", failing);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, client.listPaths(""));
}

void TestDataLake::unreachableHost()
{
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port is free again once the probe goes out of scope, so the client's connection is
        // refused and the error has status 0.
        port = probe.serverPort();
    }
    DataLakeClient client(QStringLiteral("http://127.0.0.1:%1/").arg(port), "data", m_credential);
    try {
        client.listPaths("");
        QFAIL("a closed port answered");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), 0);
        QVERIFY2(e.text().contains(QString::number(port)), qPrintable(e.text()));
    }
}

void TestDataLake::fakeChecksRequests_data()
{
    // The fake must refuse what the real service refuses, or the client could pass against it while
    // failing in production.
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<bool>("token");
    QTest::addColumn<bool>("version");
    QTest::addColumn<int>("status");
    // Each failing row leaves out or spoils one thing compared with the good row for its verb, so
    // the status can be put down to that one thing.
    QTest::newRow("good listing") << QByteArray("GET") << "data?resource=filesystem&recursive=false" << true << true << 200;
    QTest::newRow("no token") << QByteArray("GET") << "data?resource=filesystem&recursive=false" << false << true << 401;
    QTest::newRow("no version") << QByteArray("GET") << "data?resource=filesystem&recursive=false" << true << false << 400;
    QTest::newRow("no resource") << QByteArray("GET") << "data?recursive=false" << true << true << 400;
    QTest::newRow("no recursive") << QByteArray("GET") << "data?resource=filesystem" << true << true << 400;
    QTest::newRow("bad continuation") << QByteArray("GET") << "data?resource=filesystem&recursive=false&continuation=xyz" << true << true << 400;
    QTest::newRow("good ACL read") << QByteArray("HEAD") << "data/alpha.txt?action=getAccessControl" << true << true << 200;
    QTest::newRow("ACL read, no action") << QByteArray("HEAD") << "data/alpha.txt" << true << true << 400;
    QTest::newRow("ACL read, no token") << QByteArray("HEAD") << "data/alpha.txt?action=getAccessControl" << false << true << 401;
}

void TestDataLake::fakeChecksRequests()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, pathAndQuery);
    QFETCH(bool, token);
    QFETCH(bool, version);
    QFETCH(int, status);
    loadTree();
    QNetworkAccessManager nam;
    // Built by hand instead of through DataLakeClient, which would add the token, version and
    // query parameters whose absence is tested here.
    QNetworkRequest request(QUrl(m_endpoint + pathAndQuery));
    if (token)
        request.setRawHeader("Authorization", "Bearer " + testsupport::makeTestToken().toLatin1());
    if (version)
        request.setRawHeader("x-ms-version", "2025-11-05");
    QNetworkReply *reply = verb == "HEAD" ? nam.head(request) : nam.get(request);
    QEventLoop loop;
    // finished is emitted from the event loop, not from within get() or head(), so connecting
    // after the request has started does not miss it.
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // An answer to HEAD has no body, so for ACL reads this header is where the client can find the
    // error code.
    if (status != 200)
        QVERIFY(!reply->rawHeader("x-ms-error-code").isEmpty());
    // The caller has to delete the reply. No slot of it is running any more once the loop has
    // returned, so a plain delete will do.
    delete reply;
}

QTEST_GUILESS_MAIN(TestDataLake)
#include "tst_datalake.moc"
