// The transfer tool goes the way the program itself goes: it is given the proxy that the program
// resolved for the link, in place of the user's own proxy variables, and the proxy's password that it
// prints never reaches the log view or download_log.txt.
#include <QtTest>

#include "common/httpproxyfake.h"
#include "common/recordingview.h"
#include "common/standintool.h"
#include "download/diagnostics.h"
#include "download/engines.h"
#include "download/request.h"
#include "download/transfers.h"

namespace {

const QString kLink = "https://acct.blob.core.windows.net/data/folder/?sv=1&sig=x";

} // namespace

class TestToolProxy : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void toolGetsTheResolvedProxy_data();
    void toolGetsTheResolvedProxy();
    void proxyPasswordAbsentFromEveryOutput();

private:
    std::unique_ptr<StandInTool> m_tool;
    download::DownloadFlags m_flags;
};

void TestToolProxy::init()
{
    m_tool = std::make_unique<StandInTool>();
    QVERIFY(m_tool->isValid());
    m_flags.global_pause = 0;
    m_flags.global_abort = 0;
    download::setDiagnosticHandler([](const QString &) {});
}

void TestToolProxy::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);
    download::setDiagnosticHandler({});
    setProxyVariables({});
    m_tool.reset();
}

void TestToolProxy::toolGetsTheResolvedProxy_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("seen");   // the tool's proxy variables, as it prints them
    const QString none = "HTTPS_PROXY= HTTP_PROXY= NO_PROXY=* https_proxy= http_proxy= all_proxy= ALL_PROXY= no_proxy=";
    QTest::newRow("no proxy: the tool goes direct too") << QStringList{} << none;
    QTest::newRow("http_proxy alone")
        << QStringList{"http_proxy=http://p1:8080"}
        << "HTTPS_PROXY=http://p1:8080 HTTP_PROXY=http://p1:8080 NO_PROXY= https_proxy= http_proxy= all_proxy= "
           "ALL_PROXY= no_proxy=";
    QTest::newRow("all_proxy with credentials")
        << QStringList{"all_proxy=http://alice:s3cret@p2:3128"}
        << "HTTPS_PROXY=http://alice:s3cret@p2:3128 HTTP_PROXY=http://alice:s3cret@p2:3128 NO_PROXY= https_proxy= "
           "http_proxy= all_proxy= ALL_PROXY= no_proxy=";
    QTest::newRow("HTTPS_PROXY without a scheme")
        << QStringList{"HTTPS_PROXY=p3:3128"}
        << "HTTPS_PROXY=http://p3:3128 HTTP_PROXY=http://p3:3128 NO_PROXY= https_proxy= http_proxy= all_proxy= "
           "ALL_PROXY= no_proxy=";
    QTest::newRow("no_proxy names the host") << QStringList{"https_proxy=http://p4:1", "no_proxy=.windows.net"}
                                             << none;
}

void TestToolProxy::toolGetsTheResolvedProxy()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, seen);
    QVERIFY(m_tool->write("echo \"HTTPS_PROXY=$HTTPS_PROXY HTTP_PROXY=$HTTP_PROXY NO_PROXY=$NO_PROXY "
                          "https_proxy=$https_proxy http_proxy=$http_proxy all_proxy=$all_proxy "
                          "ALL_PROXY=$ALL_PROXY no_proxy=$no_proxy\" > env.txt\n"));
    setProxyVariables(variables);
    RecordingView view;
    download::azcopyDownload(kLink, m_tool->path("dest"), true, {}, view, m_flags);
    QCOMPARE(m_tool->read("env.txt").trimmed(), seen);
}

// The line AzCopy prints when it finds a proxy, and an error that names it: the password shows nowhere,
// neither in the log view (and so on the console) nor in the log a Pause saves.
void TestToolProxy::proxyPasswordAbsentFromEveryOutput()
{
    QVERIFY(m_tool->write("echo \"INFO: Proxy detected: https://acct.blob.core.windows.net:443 -> $HTTPS_PROXY\"\n"
                          "echo \"proxyconnect tcp: dial $HTTP_PROXY: refused\"\n"
                          "while [ ! -e go ]; do sleep 0.02; done\necho after\nexec sleep 30\n"));
    setProxyVariables({"https_proxy=http://alice:s3cret@proxy.example:3128"});
    RecordingView view;
    download::startTransferWorker([&] { download::azcopyDownload(kLink, m_tool->path("dest"), true, {}, view, m_flags); });
    QTRY_VERIFY_WITH_TIMEOUT(view.logText().contains("proxyconnect"), 10000);
    download::onPauseButtonClick(view, m_flags);
    QVERIFY(m_tool->touch("go"));
    QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 20000);

    const QString log = view.logText();
    QVERIFY2(log.contains("-> http://alice:REDACTED@proxy.example:3128\n"), qPrintable(log));
    QVERIFY2(log.contains("dial http://alice:REDACTED@proxy.example:3128: refused\n"), qPrintable(log));
    const QString saved = m_tool->read("dest/download_log.txt");
    QVERIFY2(saved.contains("Proxy detected"), qPrintable(saved));
    for (const QString &output : {log, saved})
        QVERIFY2(!output.contains("s3cret"), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestToolProxy)
#include "tst_toolproxy.moc"
