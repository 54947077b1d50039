// How long a download takes when the service is throttled, for the built-in engine and for AzCopy through
// the same proxy in front of the Blob emulator. The proxy (tests/common FaultProxy, on a thread of its
// own) answers "503 Server Busy" in one of these shapes, each timed for both, one after the other:
//   - every range request for 10 s, and for 30 s, from the first of them (a 64 MiB file);
//   - the first properties requests for 10 s (the same file);
//   - a folder's listing for 10 s, and for 30 s (a folder of 24 small files);
//   - 30 % of all requests at random (the file).
// Ours: the real program, `vellora-downloader download --engine=builtin LINK DEST` (code check, download,
// MD5 check). AzCopy: `azcopy copy LINK DEST` (`--recursive` for the folder) with its default retries.
// Prints one line per run and a table at the end.
// Needs VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY: bench/download/builtin/throttle.sh starts
// the services and sets them. Options: --only NAME-PART (only the shapes whose names contain it).
#include <cstdio>
#include <functional>
#include <memory>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include "bench/common/childprocess.h"
#include "common/faultproxy.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"

namespace {

const QString kContainer = QStringLiteral("benchthrottle");
constexpr int kTimeoutSeconds = 400;

struct Shape {
    QString name;
    bool folder = false;
    std::vector<FaultProxy::Busy> busy;
};

FaultProxy::Busy busyFor(const QByteArray &method, const QByteArray &headContains, qint64 ms)
{
    FaultProxy::Busy b;
    b.method = method;
    b.headContains = headContains;
    b.forMs = ms;
    return b;
}

FaultProxy::Busy busyAtRandom(const QByteArray &method, double fraction, quint32 seed)
{
    FaultProxy::Busy b;
    b.method = method;
    b.fraction = fraction;
    b.seed = seed;
    return b;
}

// A FaultProxy on a thread of its own, so that it serves while the benchmark waits for a child.
class ProxyThread {
public:
    ProxyThread(const QUrl &target, const std::vector<FaultProxy::Busy> &busy)
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_context, [&] {
            m_proxy = new FaultProxy(target.host(), quint16(target.port()), m_context);
            m_listening = m_proxy->listen();
            for (const FaultProxy::Busy &b : busy)
                m_proxy->busy(b);
        }, Qt::BlockingQueuedConnection);
    }
    ~ProxyThread()
    {
        QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    quint16 port() const { return m_proxy->port(); }
    int busyAnswers() const
    {
        int n = 0;
        QMetaObject::invokeMethod(m_context, [&] { n = m_proxy->busyAnswers(); }, Qt::BlockingQueuedConnection);
        return n;
    }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
    FaultProxy *m_proxy = nullptr;
    bool m_listening = false;
};

QString withPort(const QString &link, quint16 port)
{
    QUrl url(link);
    url.setPort(port);
    return url.toString(QUrl::FullyEncoded);
}

struct Timed {
    double seconds = -1;
    bool ok = false;
    int busyAnswers = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString only = args.indexOf(QStringLiteral("--only")) > 0 ? args.value(args.indexOf(QStringLiteral("--only")) + 1) : QString();
    const QString endpoint = qEnvironmentVariable("VELLORA_TEST_AZURITE_BLOB_HOST");
    const QString azcopy = qEnvironmentVariable("VELLORA_TEST_AZCOPY");
    if (endpoint.isEmpty() || azcopy.isEmpty()) {
        std::fprintf(stderr, "VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY must be set: use bench/download/builtin/throttle.sh\n");
        return 2;
    }
    QTemporaryDir work;
    bench::keepAzcopyFilesUnder(work.path());

    testsupport::SharedKeyClient store(endpoint);
    store.deleteContainer(kContainer);
    store.createContainer(kContainer);
    store.uploadBlob(kContainer, QStringLiteral("big.bin"), testsupport::testBytes(64LL << 20, 5));
    store.createFolderMarker(kContainer, QStringLiteral("set"));
    for (int i = 0; i < 24; ++i)
        store.uploadBlob(kContainer, QStringLiteral("set/f%1.bin").arg(i), testsupport::testBytes(200000 + 10000 * i, 100 + quint32(i)));
    const QString fileLink = store.blobLink(kContainer, QStringLiteral("big.bin"));
    const QString folderLink = store.blobUrl(kContainer, QStringLiteral("set")) + QStringLiteral("?")
        + store.containerSas(kContainer, QStringLiteral("rl"), QDateTime::currentDateTimeUtc().addSecs(7200));

    const QByteArray ranges = "x-ms-range: bytes=";
    const std::vector<Shape> shapes = {
        {QStringLiteral("ranges busy 10 s"), false, {busyFor("GET", ranges, 10000)}},
        {QStringLiteral("ranges busy 30 s"), false, {busyFor("GET", ranges, 30000)}},
        {QStringLiteral("first properties busy 10 s"), false, {busyFor("HEAD", {}, 10000)}},
        {QStringLiteral("folder listing busy 10 s"), true, {busyFor("GET", "comp=list", 10000)}},
        {QStringLiteral("folder listing busy 30 s"), true, {busyFor("GET", "comp=list", 30000)}},
        {QStringLiteral("30 % busy at random"), false, {busyAtRandom("GET", 0.3, 7), busyAtRandom("HEAD", 0.3, 8)}},
    };

    const QUrl target(endpoint);
    auto timeOne = [&](const Shape &shape, bool ours) {
        ProxyThread proxy(target, shape.busy);
        Timed t;
        if (!proxy.listening())
            return t;
        const QString link = withPort(shape.folder ? folderLink : fileLink, proxy.port());
        const QString dest = work.filePath(shape.folder ? QStringLiteral("dest") : QStringLiteral("dest.bin"));
        QStringList command;
        if (ours)
            command = {QStringLiteral(VELLORA_EXECUTABLE), QStringLiteral("download"), QStringLiteral("--engine=builtin"), link, dest};
        else if (shape.folder)
            command = {azcopy, QStringLiteral("copy"), link, dest, QStringLiteral("--recursive"), QStringLiteral("--skip-version-check")};
        else
            command = {azcopy, QStringLiteral("copy"), link, dest, QStringLiteral("--check-md5"), QStringLiteral("FailIfDifferent"),
                       QStringLiteral("--skip-version-check")};
        if (shape.folder)
            QDir(dest).mkpath(QStringLiteral("."));
        const QString out = work.filePath(QStringLiteral("out.txt"));
        const bench::Measured m = bench::runChild(command, out, kTimeoutSeconds);
        t.seconds = m.seconds;
        t.ok = m.exitCode == 0;
        t.busyAnswers = proxy.busyAnswers();
        std::printf("  %-28s %-7s %7.1f s  %4d busy answers%s\n", qPrintable(shape.name), ours ? "ours" : "AzCopy", t.seconds,
                    t.busyAnswers, t.ok ? "" : "  FAILED");
        if (!t.ok)
            std::printf("%s\n", qPrintable(bench::lastLines(out, 6)));
        std::fflush(stdout);
        QFile::remove(dest);
        QDir(dest).removeRecursively();
        return t;
    };

    struct Row {
        QString name;
        Timed ours;
        Timed azcopy;
    };
    std::vector<Row> rows;
    for (const Shape &shape : shapes) {
        if (!only.isEmpty() && !shape.name.contains(only))
            continue;
        Row row{shape.name, timeOne(shape, true), timeOne(shape, false)};
        rows.push_back(row);
    }
    auto cell = [](const Timed &t) { return t.ok ? QStringLiteral("%1 s").arg(t.seconds, 0, 'f', 1) : QStringLiteral("failed (%1 s)").arg(t.seconds, 0, 'f', 1); };
    std::printf("\n| shape | ours | AzCopy |\n|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %s | %s | %s |\n", qPrintable(r.name), qPrintable(cell(r.ours)), qPrintable(cell(r.azcopy)));
    store.deleteContainer(kContainer);
    return 0;
}
