// The real AzCopy, started by the real request, through a loopback proxy that asks for Basic
// credentials, named only by all_proxy (which AzCopy does not read itself): the code check and the tool
// both go through it, and the proxy's password shows nowhere. The link is on the emulator's
// product-style host name, which is not a loopback address to the tool, so it does use the proxy.
#include <QtTest>

#include "common/fakeenvironment.h"
#include "common/httpproxyfake.h"
#include "common/recordingview.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "download/azcopy/azcopycommand.h"
#include "download/request.h"
#include "download/transfers.h"

class TestAzcopyProxy : public QObject {
    Q_OBJECT
private slots:
    void fileThroughTheResolvedProxy();
};

void TestAzcopyProxy::fileThroughTheResolvedProxy()
{
    VELLORA_REQUIRE_ENV(azcopy, "VELLORA_TEST_AZCOPY");
    VELLORA_REQUIRE_ENV(host, "VELLORA_TEST_AZURITE_BLOB_HOST");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir dir(work.path());
    QVERIFY(dir.mkpath("data") && dir.mkpath("home") && dir.mkpath("dest"));
    QVERIFY(QFile::link(azcopy, dir.filePath("data/" + *download::azcopyExecutableName(download::operatingSystemName()))));
    qputenv("HOME", dir.filePath("home").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", dir.filePath("home/.cache").toLocal8Bit());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto back = qScopeGuard([&] {
        QDir::setCurrent(previous);
        qunsetenv("all_proxy");
    });

    const QByteArray bytes = testsupport::testBytes(2 * 1024 * 1024 + 5);
    QString link;
    VELLORA_NO_THROW({
        testsupport::SharedKeyClient azurite(host);
        azurite.createContainer("azcopy-proxy");
        azurite.uploadBlob("azcopy-proxy", "f.bin", bytes);
        link = azurite.blobLink("azcopy-proxy", "f.bin");
    });

    HttpProxyFake proxy;
    QVERIFY(proxy.listen());
    proxy.requireBasic("alice", "s3cret");
    qputenv("all_proxy", proxy.address("alice", "s3cret").toLocal8Bit());

    download::DownloadFlags flags;
    RecordingView view;
    FakeEnvironment env;
    env.entry = link;
    env.fileAnswer = dir.filePath("dest/f.bin");
    download::onDownloadButtonClick(env, view, view, flags, download::TransferOptions{});
    QVERIFY2(proxy.tunnels() >= 1, "the code check did not go through the proxy");
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 120000);

    const QString log = view.logText();
    QVERIFY2(testsupport::fileBytes(dir.filePath("dest/f.bin")) == bytes, qPrintable(log));
    // The code check tunnels; the tool sends its plain-HTTP requests to the proxy in absolute form.
    QVERIFY2(proxy.forwarded() >= 1, qPrintable(log));
    QCOMPARE(proxy.challenges(), 0);
    QVERIFY2(!log.contains("s3cret"), qPrintable(log));
    QVERIFY2(!view.warnings().join('\n').contains("s3cret"), qPrintable(view.warnings().join('\n')));
}

QTEST_GUILESS_MAIN(TestAzcopyProxy)
#include "tst_azcopyproxy.moc"
