#pragma once

#include <functional>
#include <memory>
#include <QString>

#include "storage/credential.h"
#include "storage/datalakeclient.h"

namespace storage {

// One level of a Data Lake file system with the access control list of every entry in it, read the way a
// distant endpoint needs: pages as large as the service gives, the next page asked for while the current
// page's access control reads run, and several Get Access Control requests in flight at once over
// kept-alive connections. The entries still come out one by one in the listing's order, so a caller sees
// exactly what one request after the other would have given it, only sooner.
//
//     LevelReader reader(endpoint, "data", credential);
//     reader.readFirstPage(directory);                       // the listing step: throws its failure
//     reader.run([](const PathEntry &entry, const QString &acl) { ... });
//
// Blocking, on the calling thread, which processes no user input meanwhile (like every storage call).
class LevelReader {
public:
    // Get Access Control requests kept in flight. Measured through an emulated 40 ms link to the fake
    // endpoint (bench_tree --wide), a level of 1,000 entries took 44 s one request after the other, and
    // 8.0 s with 6 in flight, 4.1 s with 12, 2.3 s with 24, 1.7 s with 32, 1.2 s with 48, 0.9 s with 64:
    // each read costs a round trip, so the time falls with the count. 32 keeps a 1,000-entry folder well
    // under 3 s at 40 ms while the connections (each a TLS handshake on the real endpoint) and the load
    // on the service stay modest; on loopback it is as fast as any other count.
    static constexpr int kDefaultInFlight = 32;

    LevelReader(const QString &accountEndpoint, const QString &fileSystem, TokenCredential &credential,
                int maxInFlight = kDefaultInFlight);
    ~LevelReader();
    LevelReader(const LevelReader &) = delete;
    LevelReader &operator=(const LevelReader &) = delete;

    // Lists the first page of the level under directory ("" for the root). Throws its failure.
    void readFirstPage(const QString &directory);

    // Hands every entry of the level with its access control list ("x-ms-acl") to onEntry, in the
    // listing's order, each as soon as its own answer and those of every entry before it are known.
    // Throws the first failure in the listing's order (an access control read, a later page, or onEntry
    // itself) once every entry before it has been handed over; nothing after it is handed over, and the
    // requests still in flight are abandoned. Each entry gets one Get Access Control request at most.
    using EntryHandler = std::function<void(const PathEntry &entry, const QString &acl)>;
    void run(const EntryHandler &onEntry);

    class Work;

private:
    std::unique_ptr<Work> m_work;
};

} // namespace storage
