// One folder level of 1,000 entries from the fake Data Lake endpoint on loopback: one listing of several
// pages plus 1,000 Get Access Control calls, as the storage tree's fill makes them. Prints the time per
// entry (target: under 1 ms), and the listing and ACL reads on their own for comparison.
//
// Needs the test services (tests/services/services.sh start DIR; source DIR/env).
#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpSocket>
#include <QUrl>
#include <QTreeWidget>

#include "common/datalakefake.h"
#include "common/testtokens.h"
#include "signin/storagetree.h"
#include "storage/datalakeclient.h"

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QString endpoint = qEnvironmentVariable("VELLORA_TEST_DATALAKE");
    if (endpoint.isEmpty() || qEnvironmentVariableIsEmpty("VELLORA_TEST_TOKEN_KEY")) {
        std::printf("bench_tree: VELLORA_TEST_DATALAKE / VELLORA_TEST_TOKEN_KEY not set; start the test services "
                    "(tests/services/services.sh start DIR; source DIR/env)\n");
        return 0;
    }

    constexpr int kEntries = 1000;
    constexpr int kPageSize = 250;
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

    auto credential = std::make_shared<testsupport::FakeCredential>(claims);
    signin::TreeContext context;
    context.credential = credential;
    context.userid = claims.oid;
    context.data_lake_account = endpoint;
    context.containername = QStringLiteral("data");
    context.diagnostic = [](const QString &line) { std::printf("  diagnostic: %s\n", qPrintable(line)); };

    QTreeWidget tree;
    signin::configureTree(&tree);
    std::printf("bench_tree: %d entries, %d per page, fake Data Lake on loopback\n", kEntries, kPageSize);
    double best = 1e9;
    for (int round = 1; round <= 3; ++round) {
        tree.clear();
        auto *folder = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("level"), QStringLiteral("Folder"), {}});
        new QTreeWidgetItem(folder, QStringList{{}, {}, {}});
        fake.resetStats();
        QElapsedTimer timer;
        timer.start();
        signin::expand_event(&tree, folder, context);
        const double ms = timer.nsecsElapsed() / 1e6;
        best = std::min(best, ms);
        std::printf("  round %d: level load %.1f ms, %.3f ms per entry (%d rows, %d pages, %d ACL reads)\n", round, ms,
                    ms / kEntries, folder->childCount(), fake.listPathsCalls(), fake.accessControlCalls());
    }

    // The two kinds of calls on their own, through one client (one connection kept alive).
    storage::DataLakeClient client(endpoint, QStringLiteral("data"), *credential);
    QElapsedTimer timer;
    timer.start();
    const QVector<storage::PathEntry> listed = client.listPaths(QStringLiteral("level"));
    const double listMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (const storage::PathEntry &entry : listed)
        client.getAccessControl(entry.name);
    const double aclMs = timer.nsecsElapsed() / 1e6;
    std::printf("  listing alone: %.1f ms for %lld entries; ACL reads alone: %.1f ms, %.3f ms each\n", listMs,
                static_cast<long long>(listed.size()), aclMs, aclMs / std::max<qsizetype>(1, listed.size()));
    // The fake's own share: the same ACL reads as bare HTTP/1.1 requests on one kept-alive socket.
    const QUrl url(endpoint);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (socket.waitForConnected(5000)) {
        const QByteArray token = credential->token(storage::storageScope()).toUtf8();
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
    std::printf("bench_tree: best %.3f ms per entry (target < 1 ms): %s\n", best / kEntries,
                best / kEntries < 1.0 ? "met" : "NOT met");
    return 0;
}
