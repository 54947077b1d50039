/*
 * Checks, over HTTPS against Azurite, that a user delegation key can be fetched with a token and
 * that a container SAS signed with it grants what was signed and nothing more. The order of the
 * tests matters: certificateIsChecked runs first, while the test CA is not yet trusted, and then
 * creates the containers the others use. m_azurite stays null until then and tells later tests
 * whether to skip. tokenNeverSentInClear needs no server, as the call must fail before a token is
 * requested.
 */
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QtTest/QTest>

#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "common/testtokens.h"
#include "storage/blobclient.h"
#include "storage/delegation.h"
#include "storage/storageerror.h"

using storage::StorageError;

// Qt Test runs the slots in the order they are declared here, so certificateIsChecked has to stay
// ahead of the tests that use m_azurite.
class TestDelegation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void certificateIsChecked();
    void keyAndSasAccepted();
    void sasIsBoundToWhatWasSigned_data();
    void sasIsBoundToWhatWasSigned();
    void productStyleHostName();
    void refusedToken_data();
    void refusedToken();
    void tokenNeverSentInClear();
    void cleanupTestCase();

private:
    // Fetches a key valid from now for two days; tests that need other times call
    // getUserDelegationKey themselves.
    storage::UserDelegationKey key(testsupport::FakeCredential &credential);

    QString m_endpoint;   // https://127.0.0.1:PORT/devstoreaccount1/
    // Null until the test CA is trusted, and so also the sign that the containers can be used.
    std::unique_ptr<testsupport::SharedKeyClient> m_azurite;
    QString m_container;
};

void TestDelegation::initTestCase()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_AZURITE_HTTPS");
    // The slash is needed because the token scope is formed by appending ".default" directly, as
    // keyAndSasAccepted checks.
    m_endpoint = endpoint + "/";
    m_container = QStringLiteral("delegation-%1").arg(QRandomGenerator::global()->generate());
}

storage::UserDelegationKey TestDelegation::key(testsupport::FakeCredential &credential)
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    return storage::getUserDelegationKey(m_endpoint, start, start.addDays(2), credential);
}

void TestDelegation::certificateIsChecked()
{
    // Runs before the test CA is trusted: the self-signed certificate must be refused.
    testsupport::FakeCredential credential;
    try {
        key(credential);
        QFAIL("an untrusted certificate was accepted");
    } catch (const StorageError &e) {
        // The TLS handshake fails before any HTTP answer, so there is no status; the text has to
        // give the reason.
        QCOMPARE(e.httpStatus(), 0);
        QVERIFY2(e.text().contains(QLatin1String("certificate"), Qt::CaseInsensitive), qPrintable(e.text()));
    }

    // Trust must be set up only after the refusal above, or the self-signed certificate would be
    // accepted and the check would prove nothing.
    VELLORA_REQUIRE_TEST_CA();
    m_azurite = std::make_unique<testsupport::SharedKeyClient>(m_endpoint);
    // The second container gets a real blob, so that a refusal there comes from the SAS and not
    // from a missing blob.
    VELLORA_NO_THROW(m_azurite->createContainer(m_container);
                     m_azurite->uploadBlob(m_container, "set/a b.bin", QByteArray(5000, 'a'));
                     m_azurite->createContainer(m_container + "-other");
                     m_azurite->uploadBlob(m_container + "-other", "x.bin", "x"));
}

void TestDelegation::keyAndSasAccepted()
{
    if (!m_azurite)
        QSKIP("the test CA could not be trusted");
    testsupport::TokenClaims claims;
    testsupport::FakeCredential credential(claims);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QDateTime expiry = start.addDays(2);
    storage::UserDelegationKey k;
    VELLORA_NO_THROW(k = storage::getUserDelegationKey(m_endpoint, start, expiry, credential));
    // Exactly one token request, for the scope of this endpoint.
    QCOMPARE(credential.scopes(), QStringList{m_endpoint + ".default"});
    // The key names the user and tenant it was issued to, and they must be those of the token that
    // was presented.
    QCOMPARE(k.signedOid, claims.oid);
    QCOMPARE(k.signedTid, claims.tid);
    QVERIFY(!k.value.isEmpty() && !k.signedVersion.isEmpty() && !k.signedService.isEmpty());

    const QString sas = storage::makeContainerUserDelegationSas(k, "devstoreaccount1", m_container, "rl", start, expiry);
    const QUrlQuery q(sas);
    QCOMPARE(q.queryItemValue("sv"), QStringLiteral("2025-11-05"));
    QCOMPARE(q.queryItemValue("sr"), QStringLiteral("c"));
    QCOMPARE(q.queryItemValue("sp"), QStringLiteral("rl"));
    // The colons of the time may be percent-encoded in the query, so the value is compared fully
    // decoded. The "Z" is right because expiry is in UTC.
    QCOMPARE(q.queryItemValue("se", QUrl::FullyDecoded), expiry.toString("yyyy-MM-ddTHH:mm:ssZ"));
    // These would limit the SAS to a protocol or to IP addresses; it must carry no such limits.
    QVERIFY(!q.hasQueryItem("spr") && !q.hasQueryItem("sip"));

    // The service accepts it: a blob read (with an unencoded space in the link, as the tree builds
    // them) and a listing of the container.
    const auto link = storage::parseBlobLink(m_azurite->containerUrl(m_container) + "/set/a b.bin?" + sas);
    QVERIFY(link);
    // The blob has 5000 bytes, so a read of 100 from 4990 returns the last 10.
    VELLORA_NO_THROW(storage::BlobClient client(*link);
                     QCOMPARE(client.getProperties().size, qint64(5000));
                     QCOMPARE(client.getRange(4990, 100), QByteArray(10, 'a')));
    QVector<storage::BlobItem> items;
    // Listing needs the "l" in "rl", while the blob read above needed only the "r".
    VELLORA_NO_THROW(items = storage::listBlobs(QUrl(m_azurite->containerUrl(m_container) + "?" + sas), m_container, ""));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().name, QStringLiteral("set/a b.bin"));
}

void TestDelegation::sasIsBoundToWhatWasSigned_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("other container") << "container";
    QTest::newRow("more permissions") << "permissions";
    QTest::newRow("later expiry") << "expiry";
    QTest::newRow("expired") << "expired";
}

// Signs a correct SAS first and then changes the link or one signed field without signing again.
// In the "expired" row nothing is changed; there the SAS is simply too old.
void TestDelegation::sasIsBoundToWhatWasSigned()
{
    QFETCH(QString, change);
    if (!m_azurite)
        QSKIP("the test CA could not be trusted");
    testsupport::FakeCredential credential;
    QDateTime start = QDateTime::currentDateTimeUtc();
    QDateTime expiry = start.addDays(2);
    if (change == "expired") {
        // The SAS starts two hours ago and ends one hour later, so it ran out an hour ago. The key
        // runs two days from the same start and is still valid, so the refusal is down to the SAS
        // alone.
        start = start.addSecs(-7200);
        expiry = start.addSecs(3600);
    }
    storage::UserDelegationKey k;
    VELLORA_NO_THROW(k = storage::getUserDelegationKey(m_endpoint, start, start.addDays(2), credential));
    QString sas = storage::makeContainerUserDelegationSas(k, "devstoreaccount1", m_container, "rl", start, expiry);
    QString url = m_azurite->containerUrl(m_container) + "/set/a b.bin?";
    // The blob exists in that container, but the signature covers the name of the first one.
    if (change == "container")
        url = m_azurite->containerUrl(m_container + "-other") + "/x.bin?";
    else if (change == "permissions")
        sas.replace("sp=rl", "sp=rlw");
    else if (change == "expiry")
        sas.replace(QStringLiteral("se=%1").arg(expiry.date().year()), QStringLiteral("se=%1").arg(expiry.date().year() + 1));
    // The link is dereferenced without a check, so the address put together above must always be
    // one that parseBlobLink accepts.
    storage::BlobClient client(*storage::parseBlobLink(url + sas));
    try {
        client.getRange(0, 10);
        QFAIL("a changed SAS was accepted");
    } catch (const StorageError &e) {
        QCOMPARE(e.httpStatus(), 403);
        QVERIFY2(!e.text().contains(QUrlQuery(sas).queryItemValue("sig")), qPrintable(e.text()));
    }
}

void TestDelegation::productStyleHostName()
{
    // The certificate also names the account's host, as AzCopy reaches it.
    VELLORA_REQUIRE_ENV(hostEndpoint, "VELLORA_TEST_AZURITE_HTTPS_HOST");
    if (!m_azurite)
        QSKIP("the test CA could not be trusted");
    testsupport::FakeCredential credential;
    storage::UserDelegationKey k;
    VELLORA_NO_THROW(k = storage::getUserDelegationKey(hostEndpoint + "/", QDateTime::currentDateTimeUtc(),
                                                       QDateTime::currentDateTimeUtc().addDays(2), credential));
    const QString sas = storage::makeContainerUserDelegationSas(k, "devstoreaccount1", m_container, "rl",
                                                                QDateTime::currentDateTimeUtc(),
                                                                QDateTime::currentDateTimeUtc().addDays(2));
    // The space is encoded here, while keyAndSasAccepted leaves it bare. Both forms must reach the
    // same blob of 5000 bytes that certificateIsChecked uploaded.
    storage::BlobClient client(*storage::parseBlobLink(hostEndpoint + "/" + m_container + "/set/a%20b.bin?" + sas));
    VELLORA_NO_THROW(QCOMPARE(client.getProperties().size, qint64(5000)));
}

void TestDelegation::refusedToken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("expired token") << "expired";
    QTest::newRow("other audience") << "audience";
    QTest::newRow("no token") << "none";
}

void TestDelegation::refusedToken()
{
    QFETCH(QString, kind);
    if (!m_azurite)
        QSKIP("the test CA could not be trusted");
    testsupport::TokenClaims claims;
    if (kind == "expired")
        claims.lifetimeSeconds = -600;
    else if (kind == "audience")
        claims.audience = "https://vault.azure.net";
    testsupport::FakeCredential credential(claims);
    // In the "none" row the credential itself throws, so no request for a key can be made.
    credential.setFail(kind == "none");
    try {
        key(credential);
        QFAIL("a refused token got a key");
    } catch (const StorageError &e) {
        // Either status counts as a refusal; what matters is that the error also carries a code
        // and does not show the token.
        QVERIFY2(e.httpStatus() == 401 || e.httpStatus() == 403, qPrintable(e.text()));
        QVERIFY2(!e.errorCode().isEmpty(), qPrintable(e.text()));
        QVERIFY2(!e.text().contains(QLatin1String("eyJ")), qPrintable(e.text()));
    } catch (const std::runtime_error &e) {
        QCOMPARE(kind, QStringLiteral("none"));   // the credential's own failure comes through
    }
}

void TestDelegation::tokenNeverSentInClear()
{
    testsupport::FakeCredential credential;
    try {
        storage::getUserDelegationKey("http://storage.example/", QDateTime::currentDateTimeUtc(),
                                      QDateTime::currentDateTimeUtc().addDays(1), credential);
        QFAIL("a token would have gone over plain HTTP");
    } catch (const StorageError &e) {
        QVERIFY2(e.text().contains(QLatin1String("HTTPS")), qPrintable(e.text()));
    }
    // An empty list shows that the address was rejected before the credential was even asked, so
    // no token existed that could have been sent.
    QVERIFY(credential.scopes().isEmpty());
}

void TestDelegation::cleanupTestCase()
{
    // Without a trusted CA the containers were never created, so there is nothing to delete.
    if (m_azurite) {
        m_azurite->deleteContainer(m_container);
        m_azurite->deleteContainer(m_container + "-other");
    }
}

QTEST_GUILESS_MAIN(TestDelegation)
#include "tst_delegation.moc"
