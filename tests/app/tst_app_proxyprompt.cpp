// The window asks for a proxy's user name and password when a proxy answers 407, from the UI thread
// (the code check) and from a download's worker alike; a cancelled dialog fails the request at once.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "app/proxyprompt.h"
#include "common/httpproxyfake.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "storage/blobclient.h"
#include "storage/links.h"
#include "storage/storageerror.h"

class TestProxyPrompt : public QObject {
    Q_OBJECT
private slots:
    // Runs after every data row, failed rows included. The proxy variable and the stored
    // credentials both live outside the test object, so without this reset a login accepted in one
    // row could spare the next one its dialog.
    void cleanup();
    void asksWhenTheProxyDoes_data();
    void asksWhenTheProxyDoes();
};

void TestProxyPrompt::cleanup()
{
    setProxyVariables({});
    storage::forgetProxyCredentials();
}

void TestProxyPrompt::asksWhenTheProxyDoes_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<bool>("answer");
    QTest::newRow("code check, answered") << false << true;
    QTest::newRow("worker, answered") << true << true;
    QTest::newRow("worker, cancelled") << true << false;
}

void TestProxyPrompt::asksWhenTheProxyDoes()
{
    QFETCH(bool, onWorker);
    QFETCH(bool, answer);
    VELLORA_REQUIRE_ENV(host, "VELLORA_TEST_AZURITE_BLOB_HOST");
    QString link;
    VELLORA_NO_THROW({
        testsupport::SharedKeyClient azurite(host);
        azurite.createContainer("proxy-prompt");
        azurite.uploadBlob("proxy-prompt", "f.bin", "prompted\n");
        link = azurite.blobLink("proxy-prompt", "f.bin");
    });
    HttpProxyFake proxy;
    QVERIFY(proxy.listen());
    proxy.requireBasic("alice", "s3cret");
    // Set only after the container and the blob exist, so the set-up requests are made before any
    // proxy is configured and the dialog belongs to the call under test.
    setProxyVariables({"http_proxy=" + proxy.address()});

    QWidget window;
    vellora::ProxyPrompt prompt(&window);
    QStringList shown;
    QTimer fill;
    // A modal dialog runs its own event loop, and this timer keeps firing inside it. That is how
    // the test can answer a dialog while the code that opened it is still blocked.
    QObject::connect(&fill, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown << dialog->findChild<QLabel *>()->text();
        if (!answer) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>("proxyUser")->setText("alice");
        dialog->findChild<QLineEdit *>("proxyPassword")->setText("s3cret");
        dialog->accept();
    });
    fill.start(20);

    QString failure;
    qint64 size = -1;
    // Exceptions are caught inside the lambda because one leaving a thread's function would end
    // the program. The results go to plain locals, which the test reads only after the call or its
    // thread has finished.
    const auto call = [&] {
        try {
            storage::BlobClient client(*storage::parseBlobLink(link));
            size = client.getProperties().size;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    };
    if (onWorker) {
        std::unique_ptr<QThread> worker(QThread::create(call));
        worker->start();
        // The macro keeps processing events while it polls, so the UI thread stays free to show
        // the dialog for the worker. A plain wait on the thread would block both.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
    } else {
        call();
    }
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains("The proxy 127.0.0.1:" + QString::number(proxy.port()) + " asks"),
             qPrintable(shown.first()));
    if (answer) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The uploaded text is eight letters and a newline, so 9 bytes; a size left at -1 would
        // mean the request never succeeded.
        QCOMPARE(size, qint64(9));
        QCOMPARE(proxy.challenges(), 1);
    } else {
        QVERIFY2(failure.contains("asks for a user name and password (HTTP 407)"), qPrintable(failure));
    }
}

QTEST_MAIN(TestProxyPrompt)
#include "tst_app_proxyprompt.moc"
