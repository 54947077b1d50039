// Prints the storage client's figures against the test services (start them first and source their env):
//   bench_storage [MiB]     (blob size for the range test, 200 by default)
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>

#include "common/datalakefake.h"
#include "common/sharedkeyclient.h"
#include "common/testenv.h"
#include "common/testtokens.h"
#include "storage/blobclient.h"
#include "storage/datalakeclient.h"

namespace {

// Both the step between offsets and the length asked for in each range call. The report in
// ranges() spells out "20 MiB" as fixed text, so change the two together.
constexpr qint64 kChunk = 20 * 1024 * 1024;

// Uploads a blob of mib MiB before the clock starts, then times one properties call plus the range
// reads, made one after the other through a single client. The container must already exist.
void ranges(testsupport::SharedKeyClient &azurite, const QString &container, qint64 mib)
{
    QByteArray data(mib * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so figures from different runs compare.
    QRandomGenerator gen(7);
    for (auto &c : data)
        c = char(gen.generate());
    azurite.uploadBlob(container, "big.bin", data);

    storage::BlobClient client(*storage::parseBlobLink(azurite.blobLink(container, "big.bin")));
    QElapsedTimer t;
    t.start();
    const qint64 size = client.getProperties().size;
    qint64 got = 0;
    for (qint64 off = 0; off < size; off += kChunk)
        got += client.getRange(off, kChunk).size();
    const double s = t.elapsed() / 1000.0;
    // The range count rounds up: 200 MiB gives 10 ranges, 201 MiB gives 11, the last holding 1
    // MiB. The shift by 20 turns the bytes received into whole MiB.
    std::printf("ranges: %lld MiB in %d ranges of 20 MiB: %.2f s, %.1f MiB/s\n", (long long)(got >> 20),
                int((size + kChunk - 1) / kChunk), s, (got / 1048576.0) / s);
}

void smallCalls(testsupport::SharedKeyClient &azurite, const QString &container)
{
    azurite.uploadBlob(container, "small.bin", "x");
    const auto link = *storage::parseBlobLink(azurite.blobLink(container, "small.bin"));
    const int n = 300;
    QElapsedTimer t;
    t.start();
    // Built after the clock starts, so its construction counts in the first figure, as the 300
    // constructions do in the second.
    storage::BlobClient reused(link);
    for (int i = 0; i < n; ++i)
        reused.getProperties();
    // Nanoseconds to milliseconds, then per call: 600 ms over 300 calls prints as 2.00.
    const double keptAlive = t.nsecsElapsed() / 1e6 / n;
    t.restart();
    for (int i = 0; i < n; ++i)
        storage::BlobClient(link).getProperties();
    const double fresh = t.nsecsElapsed() / 1e6 / n;
    std::printf("Get Blob Properties: %.2f ms per call on one client, %.2f ms with a new client each\n", keptAlive, fresh);
}

void accessControl(const QString &endpoint)
{
    testsupport::DataLakeFake fake(endpoint);
    QJsonArray entries;
    for (int i = 0; i < 1000; ++i)
        entries << testsupport::DataLakeFake::file(QStringLiteral("f%1.bin").arg(i), i, "user::rw-");
    // 1000 entries at 250 a page make the 4 pages named in the printed line, which is fixed text.
    fake.putTree(QJsonObject{{"entries", entries}, {"pageSize", 250}});
    testsupport::FakeCredential credential;
    storage::DataLakeClient client(endpoint, "data", credential);
    QElapsedTimer t;
    t.start();
    const auto listed = client.listPaths("");
    // Taken before the access control calls start. The clock runs on through them, so their share
    // is the final reading less this one.
    const qint64 listMs = t.elapsed();
    for (const auto &e : listed)
        client.getAccessControl(e.name);
    std::printf("Data Lake: 1000 entries listed in 4 pages in %lld ms; 1000 ACL reads in %lld ms\n",
                (long long)listMs, (long long)(t.elapsed() - listMs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const QString blob = testsupport::serviceEnv("VELLORA_TEST_AZURITE_BLOB");
    const QString datalake = testsupport::serviceEnv("VELLORA_TEST_DATALAKE");
    if (blob.isEmpty() || datalake.isEmpty()) {
        std::fprintf(stderr, "start the test services and source their env first\n");
        return 2;
    }
    try {
        testsupport::SharedKeyClient azurite(blob);
        // A random suffix keeps a run from meeting a container left by another.
        const QString container = QStringLiteral("bench-%1").arg(QRandomGenerator::global()->generate());
        azurite.createContainer(container);
        // Both measurements upload into the container, so they run between its creation and its
        // deletion.
        ranges(azurite, container, mib);
        smallCalls(azurite, container);
        azurite.deleteContainer(container);
        accessControl(datalake);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
