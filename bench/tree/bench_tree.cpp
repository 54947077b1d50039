// One folder level of 1,000 entries from the fake Data Lake endpoint, loaded as the storage tree loads it
// (one listing of several pages plus 1,000 Get Access Control calls):
//   - on loopback: the time per entry (target: under 1 ms), and the two kinds of calls on their own;
//   - over an emulated wide-area link (40 ms round trip, bench/common's LinkProxy): the whole level
//     (target: at most 3 s), the same level with other numbers of reads in flight (how the default was
//     chosen), and the cost per entry of reading one after the other (how it was before).
//
// Needs the test services (tests/services/services.sh start DIR; source DIR/env).
//     bench_tree              both modes
//     bench_tree --loopback   loopback only
//     bench_tree --wide       wide-area link only
#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QUrl>

#include "bench/common/linkproxy.h"
#include "common/datalakefake.h"
#include "common/testtokens.h"
#include "signin/storagetree.h"
#include "storage/datalakeclient.h"
#include "storage/levelreader.h"

namespace {

constexpr int kEntries = 1000;
constexpr int kPageSize = 250;   // the fake's page cap: the level comes in 4 pages, each read ahead

struct Bench {
    Bench(testsupport::DataLakeFake &fake_, const testsupport::TokenClaims &claims)
        : fake(fake_), credential(std::make_shared<testsupport::FakeCredential>(claims)), userid(claims.oid)
    {
        signin::configureTree(&tree);
    }

    testsupport::DataLakeFake &fake;
    std::shared_ptr<testsupport::FakeCredential> credential;
    QString userid;
    QTreeWidget tree;

    signin::TreeContext context(const QString &endpoint) const
    {
        signin::TreeContext c;
        c.credential = credential;
        c.userid = userid;
        c.data_lake_account = endpoint;
        c.containername = QStringLiteral("data");
        c.diagnostic = [](const QString &line) {
            if (line != QLatin1String("LOADING PLEASE WAIT"))
                std::printf("  diagnostic: %s\n", qPrintable(line));
        };
        return c;
    }

    // Opens the folder "level" as the tree's open event does; gives the milliseconds it took.
    double loadLevel(const QString &endpoint, int &rows)
    {
        tree.clear();
        auto *folder = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("level"), QStringLiteral("Folder"), {}});
        new QTreeWidgetItem(folder, QStringList{{}, {}, {}});
        fake.resetStats();
        QElapsedTimer timer;
        timer.start();
        signin::expand_event(&tree, folder, context(endpoint));
        rows = folder->childCount();
        return timer.nsecsElapsed() / 1e6;
    }

    // The level read with `inFlight` reads at once, without the tree.
    double readLevel(const QString &endpoint, int inFlight, int &entries)
    {
        entries = 0;
        QElapsedTimer timer;
        timer.start();
        storage::LevelReader reader(endpoint, QStringLiteral("data"), *credential, inFlight);
        reader.readFirstPage(QStringLiteral("level"));
        reader.run([&](const storage::PathEntry &, const QString &) { ++entries; });
        return timer.nsecsElapsed() / 1e6;
    }
};

void loopback(Bench &b, const QString &endpoint)
{
    std::printf("bench_tree: %d entries, %d per page, fake Data Lake on loopback\n", kEntries, kPageSize);
    double best = 1e9;
    for (int round = 1; round <= 3; ++round) {
        int rows = 0;
        const double ms = b.loadLevel(endpoint, rows);
        best = std::min(best, ms);
        std::printf("  round %d: level load %.1f ms, %.3f ms per entry (%d rows, %d pages, %d ACL reads)\n", round, ms,
                    ms / kEntries, rows, b.fake.listPathsCalls(), b.fake.accessControlCalls());
    }

    // The two kinds of calls on their own, one after the other through one client (one connection).
    storage::DataLakeClient client(endpoint, QStringLiteral("data"), *b.credential);
    QElapsedTimer timer;
    timer.start();
    const QVector<storage::PathEntry> listed = client.listPaths(QStringLiteral("level"));
    const double listMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (const storage::PathEntry &entry : listed)
        client.getAccessControl(entry.name);
    const double aclMs = timer.nsecsElapsed() / 1e6;
    std::printf("  listing alone: %.1f ms for %lld entries; ACL reads alone, one after the other: %.1f ms, %.3f ms each\n",
                listMs, static_cast<long long>(listed.size()), aclMs, aclMs / std::max<qsizetype>(1, listed.size()));
    // The fake's own share: the same ACL reads as bare HTTP/1.1 requests on one kept-alive socket.
    const QUrl url(endpoint);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (socket.waitForConnected(5000)) {
        const QByteArray token = b.credential->token(storage::storageScope()).toUtf8();
        timer.restart();
        int answered = 0;
        for (const storage::PathEntry &entry : listed) {
            socket.write("HEAD /data/" + QUrl::toPercentEncoding(entry.name, "/") +
                         "?action=getAccessControl HTTP/1.1\r\nHost: " + url.host().toUtf8() +
                         "\r\nAuthorization: Bearer " + token + "\r\nx-ms-version: 2025-11-05\r\n\r\n");
            QByteArray head;
            while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
                head += socket.readAll();
            answered += head.startsWith("HTTP/1.1 200") ? 1 : 0;
        }
        const double rawMs = timer.nsecsElapsed() / 1e6;
        std::printf("  fake alone (bare requests on one socket): %.1f ms, %.3f ms each (%d answered 200)\n", rawMs,
                    rawMs / std::max<qsizetype>(1, listed.size()), answered);
    }
    std::printf("bench_tree loopback: best %.3f ms per entry (target < 1 ms): %s\n", best / kEntries,
                best / kEntries < 1.0 ? "met" : "NOT met");
}

void wideArea(Bench &b, const QString &endpoint)
{
    const QUrl target(endpoint);
    bench::LinkShape shape;
    shape.roundTripMs = 40;
    shape.lifetimeSeconds = 300;
    bench::LinkProxy proxy(target.host(), quint16(target.port()), shape);
    if (!proxy.start()) {
        std::printf("bench_tree wide-area: the link proxy could not start\n");
        return;
    }
    const QString viaLink = proxy.through(target).toString();
    std::printf("bench_tree: %d entries, %d per page, fake Data Lake behind an emulated link (%d ms round trip, "
                "%.0f Mbit/s per connection, %.0f Mbit/s in all)\n",
                kEntries, kPageSize, shape.roundTripMs, shape.connectionMbitPerSecond, shape.linkMbitPerSecond);

    // Before: one request after the other, each a full round trip (a sample, to keep the run short).
    {
        storage::DataLakeClient client(viaLink, QStringLiteral("data"), *b.credential);
        const QVector<storage::PathEntry> listed = client.listPaths(QStringLiteral("level"));
        constexpr int kSample = 50;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kSample && i < listed.size(); ++i)
            client.getAccessControl(listed[i].name);
        const double each = timer.nsecsElapsed() / 1e6 / kSample;
        std::printf("  one after the other: %.1f ms per ACL read, so at least %.1f s for the level\n", each,
                    each * kEntries / 1000.0);
    }

    // How many reads in flight: the default comes from this table.
    for (const int inFlight : {6, 12, 24, 32, 48, 64}) {
        int entries = 0;
        const double ms = b.readLevel(viaLink, inFlight, entries);
        std::printf("  %2d reads in flight: level read in %.2f s (%d entries)%s\n", inFlight, ms / 1000.0, entries,
                    inFlight == storage::LevelReader::kDefaultInFlight ? "  <- default" : "");
    }

    double best = 1e9;
    for (int round = 1; round <= 3; ++round) {
        int rows = 0;
        const double ms = b.loadLevel(viaLink, rows);
        best = std::min(best, ms);
        std::printf("  round %d: level load %.2f s (%d rows, %d pages, %d ACL reads)\n", round, ms / 1000.0, rows,
                    b.fake.listPathsCalls(), b.fake.accessControlCalls());
    }
    std::printf("bench_tree wide-area: best level load %.2f s at %d ms (target <= 3 s): %s\n", best / 1000.0,
                shape.roundTripMs, best <= 3000.0 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool onlyLoopback = args.contains(QStringLiteral("--loopback"));
    const bool onlyWide = args.contains(QStringLiteral("--wide"));
    const QString endpoint = qEnvironmentVariable("VELLORA_TEST_DATALAKE");
    if (endpoint.isEmpty() || qEnvironmentVariableIsEmpty("VELLORA_TEST_TOKEN_KEY")) {
        std::printf("bench_tree: VELLORA_TEST_DATALAKE / VELLORA_TEST_TOKEN_KEY not set; start the test services "
                    "(tests/services/services.sh start DIR; source DIR/env)\n");
        return 0;
    }

    const testsupport::TokenClaims claims;
    const QString acl = QStringLiteral("user::rwx,user:%1:r-x,group::r-x,mask::r-x,other::---").arg(claims.oid);
    QJsonArray entries;
    for (int i = 0; i < kEntries; ++i) {
        entries.append(i % 10 == 0 ? testsupport::DataLakeFake::folder(QStringLiteral("level/dir%1").arg(i), acl)
                                   : testsupport::DataLakeFake::file(QStringLiteral("level/file%1.bin").arg(i),
                                                                     1024 * i + 1, acl));
    }
    testsupport::DataLakeFake fake(endpoint);
    fake.putTree(QJsonObject{{"filesystem", "data"}, {"pageSize", kPageSize}, {"entries", entries}});

    Bench b(fake, claims);
    if (!onlyWide)
        loopback(b, endpoint);
    if (!onlyLoopback)
        wideArea(b, endpoint);
    return 0;
}
