// Speed and memory of the built-in engine against AzCopy, on emulated links (bench::LinkProxy, all on
// 127.0.0.1) and on plain loopback, twice: in front of the Blob emulator, and in front of the stand-in
// Blob service (tests/services/listing), which serves its blobs from memory and keeps up with every
// link, where the emulator's one busy core sets the pace on the fast ones.
//
// For each profile (regional, intercontinental, capped, satellite, loopback; see benchprofiles.h) it
// takes a blob with a Content-MD5, large enough to take 10 s at the link's ceiling, at most 256 MiB (256
// MiB on plain loopback), and times, each in a child process of its own and on the same link:
//   - the ceiling: 64 plain parallel range GETs of the blob;
//   - ours: the real program, `vellora-downloader download --engine=builtin LINK DEST` (download and
//     MD5 check; exit 0 only when verified);
//   - AzCopy: `azcopy copy LINK DEST --check-md5 FailIfDifferent` with its default settings.
// Then, on the regional link, our time with one fault (bench::FaultRelay between the proxy and the
// service) against a clean run through the same chain. It prints, for each service, one table of times,
// ratios, shares of the ceiling's speed and peak memory (VmHWM) with each row's goal, met or missed.
//
// Options: --profile NAME (only that one), --rounds N (best of N, default 1), --quick (2 s at the ceiling,
// at most 32 MiB: a smoke run), --most-mib N (no file larger than N MiB, 0: 10 s whatever the size),
// --service emulator|stand-in (only that one), --check-link (only measure what the proxy gives on each
// profile), --program PATH (another build of vellora-downloader), --upload-only (upload, print the
// links, leave them).
// Needs VELLORA_TEST_AZURITE_BLOB_HOST, VELLORA_TEST_LISTING and VELLORA_TEST_AZCOPY:
// bench/download/builtin/run.sh starts the services and sets them. Child mode: --ceiling LINK SIZE TIMEOUT.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/common/childprocess.h"
#include "bench/common/faultrelay.h"
#include "bench/common/linkcheck.h"
#include "bench/common/parallelgets.h"
#include "bench/common/standin.h"
#include "benchchecks.h"
#include "benchprofiles.h"
#include "benchreport.h"
#include "common/sharedkeyclient.h"

namespace {

const QString kContainer = QStringLiteral("benchchunked");
constexpr int kLinkLifetimeSeconds = 1800;   // every proxy and relay ends itself after this at the latest

struct Options {
    QString profile;
    int rounds = 1;
    bool quick = false;
    bool checkLink = false;
    bool uploadOnly = false;
    QString service;   // "emulator" or "stand-in"; empty: both
    QString program = QStringLiteral(VELLORA_EXECUTABLE);
    qint64 mostMiB = 256;   // --most-mib: no file larger than this (0: no bound)
    // The file size rule: this long at the ceiling's rate (at most `cap()`, when not 0); on plain
    // loopback, this large.
    double seconds() const { return quick ? 2 : 10; }
    qint64 cap() const { return quick ? 32 * kMiB : mostMiB * kMiB; }
    qint64 unlinkedSize() const { return (quick ? 32 : 256) * kMiB; }
};

std::optional<Options> parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--profile") && hasValue) {
            o.profile = args.at(++i);
        } else if (a == QLatin1String("--rounds") && hasValue) {
            bool ok = false;
            o.rounds = args.at(++i).toInt(&ok);
            if (!ok || o.rounds < 1 || o.rounds > 20)
                return std::nullopt;
        } else if (a == QLatin1String("--service") && hasValue) {
            o.service = args.at(++i);
            if (o.service != QLatin1String("emulator") && o.service != QLatin1String("stand-in"))
                return std::nullopt;
        } else if (a == QLatin1String("--most-mib") && hasValue) {
            bool ok = false;
            o.mostMiB = args.at(++i).toLongLong(&ok);
            if (!ok || o.mostMiB < 0)
                return std::nullopt;
        } else if (a == QLatin1String("--program") && hasValue) {
            o.program = args.at(++i);
        } else if (a == QLatin1String("--quick")) {
            o.quick = true;
        } else if (a == QLatin1String("--check-link")) {
            o.checkLink = true;
        } else if (a == QLatin1String("--upload-only")) {
            o.uploadOnly = true;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// The child that measures the ceiling.
int ceilingMain(const QStringList &args)
{
    bench::ParallelGets gets(kCeilingConnections);
    const auto r = gets.fetch(QUrl(args.at(2)), 0, args.at(3).toLongLong(), args.at(4).toInt());
    std::printf("%lld bytes in %.3f s%s%s\n", r.bytes, r.seconds, r.ok ? "" : ": ", qPrintable(r.error));
    return r.ok ? 0 : 1;
}

QString withPort(const QString &link, quint16 port)
{
    QUrl url(link);
    url.setPort(port);
    return url.toString(QUrl::FullyEncoded);
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

class Bench {
public:
    Bench(const QDir &dir, const Options &options, const QString &azcopy) : m_dir(dir), m_options(options), m_azcopy(azcopy) {}

    // One child: its time and peak, with a line of its own; `dest` is made empty first and checked after.
    // Returns what was measured (seconds -1 when it failed).
    bench::Measured run(Best &best, const QString &label, const QStringList &command, const QString &dest, qint64 size,
                        int timeout)
    {
        QDir(m_dir.filePath(QStringLiteral("dest"))).removeRecursively();
        if (!dest.isEmpty())
            QDir().mkpath(QFileInfo(dest).path());
        const QString out = m_dir.filePath(QStringLiteral("child.out"));
        const bench::Measured m = bench::runChild(command, out, timeout);
        const bool timedOut = m.seconds >= timeout;
        bool ok = m.exitCode == 0;
        if (ok && !dest.isEmpty() && QFileInfo(dest).size() != size) {
            std::printf("    %s left %lld bytes, not %lld\n", qPrintable(label), QFileInfo(dest).size(), size);
            ok = false;
        }
        std::printf("    %-44s %8.2f s  peak %7.1f MiB  cpu %6.2f s (%5.2f s/GiB)%s\n", qPrintable(label), m.seconds,
                    m.peakMiB, m.cpuSeconds, m.cpuSeconds * double(1LL << 30) / double(qMax<qint64>(1, size)),
                    ok ? "" : timedOut ? "  TIMED OUT" : "  FAILED");
        if (!ok)
            std::printf("%s\n", qPrintable(bench::lastLines(out, timedOut ? 3 : 6)));
        std::fflush(stdout);
        best.add(m, ok, timedOut);
        QDir(m_dir.filePath(QStringLiteral("dest"))).removeRecursively();
        bench::Measured result = m;
        if (!ok)
            result.seconds = -1;
        return result;
    }

    QString dest() const { return m_dir.filePath(QStringLiteral("dest/bench.bin")); }
    QStringList ours(const QString &link) const
    {
        return {m_options.program, QStringLiteral("download"), QStringLiteral("--engine=builtin"), link, dest()};
    }
    QStringList azcopy(const QString &link) const
    {
        return {m_azcopy, QStringLiteral("copy"), link, dest(), QStringLiteral("--check-md5"), QStringLiteral("FailIfDifferent"),
                QStringLiteral("--skip-version-check")};
    }
    QStringList ceiling(const QString &link, qint64 size, int timeout) const
    {
        return {QCoreApplication::applicationFilePath(), QStringLiteral("--ceiling"), link, QString::number(size),
                QString::number(timeout)};
    }

    ProfileRow profile(const BenchProfile &p, qint64 size, const QString &blobLink)
    {
        ProfileRow row{p, size, {}, {}, {}};
        std::optional<bench::LinkProxy> proxy;
        QString link = blobLink;
        if (p.throughProxy) {
            bench::LinkShape shape = p.shape;
            shape.lifetimeSeconds = kLinkLifetimeSeconds;
            proxy.emplace(QUrl(blobLink).host(), quint16(QUrl(blobLink).port()), shape);
            if (!proxy->start()) {
                std::printf("  the link proxy could not listen\n");
                return row;
            }
            link = withPort(blobLink, proxy->port());
        }
        const int timeout = childTimeoutSeconds(p, size);
        QString rule = QStringLiteral("no cap on the link: %1 MiB").arg(m_options.unlinkedSize() / kMiB);
        if (p.throughProxy) {
            rule = QStringLiteral("%1 s at the ceiling's %2 MiB/s").arg(m_options.seconds()).arg(ceilingBytesPerSecond(p) / kMiB, 0, 'f', 2);
            if (m_options.cap() > 0)
                rule += QStringLiteral(", at most %1 MiB").arg(m_options.cap() / kMiB);
        }
        std::printf("\n%s: %lld MiB (%s); timeout %d s per run; load %.1f\n", qPrintable(p.name), size / kMiB,
                    qPrintable(rule), timeout, loadAverage());
        const int rounds = std::max(m_options.rounds, p.leastRounds);
        for (int round = 1; round <= rounds; ++round) {
            run(row.ceiling, QStringLiteral("round %1, ceiling (64 GETs)").arg(round), ceiling(link, size, timeout), {}, size, timeout);
            // Turn about, so that neither always runs in the other's wake.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 1)
                    run(row.ours, QStringLiteral("round %1, ours").arg(round), ours(link), dest(), size, timeout);
                else
                    run(row.azcopy, QStringLiteral("round %1, AzCopy").arg(round), azcopy(link), dest(), size, timeout);
            }
        }
        measureChecks(row, link, proxy ? &*proxy : nullptr, timeout);
        return row;
    }

    // The engine alone with the range check on and off (4 MiB and 8 MiB pieces), and a Ctrl-C of the
    // program half way at the ceiling's pace: what it keeps against what the link had delivered 1 s before.
    void measureChecks(const ProfileRow &row, const QString &link, const bench::LinkProxy *proxy, int timeout)
    {
        CheckRow check{row.profile.name, row.size, row.ceiling.seconds, {}, {}};
        const struct {
            bool on;
            int pieceMiB;
        } variants[] = {{true, 4}, {false, 4}, {false, 8}};
        for (const auto &v : variants) {
            Best unused;
            const QString label = QStringLiteral("engine, check %1, %2 MiB pieces").arg(v.on ? "on" : "off").arg(v.pieceMiB);
            const bench::Measured m = run(unused, label, engineCommand(link, dest(), v.on, v.pieceMiB), dest(), row.size, timeout);
            check.runs.push_back({label, m.seconds, m.cpuSeconds});
        }
        if (proxy) {
            const double pace = row.ceiling.seconds > 0 ? row.ceiling.seconds : double(row.size) / ceilingBytesPerSecond(row.profile);
            QDir().mkpath(QFileInfo(dest()).path());
            check.stop = measureStop(ours(link), dest(), *proxy, std::max(1.5, pace / 2), timeout);
            std::printf("    %-44s %s\n", "Ctrl-C half way", check.stop.kept >= 0
                            ? qPrintable(QStringLiteral("at %1 s: kept %2 bytes, %3 delivered 1 s before")
                                             .arg(check.stop.atSeconds, 0, 'f', 1).arg(check.stop.kept).arg(check.stop.receivedSecondBefore))
                            : "finished before it, or failed");
            std::fflush(stdout);
            QDir(m_dir.filePath(QStringLiteral("dest"))).removeRecursively();
        }
        m_checks.push_back(check);
    }
    const std::vector<CheckRow> &checks() const { return m_checks; }

    // Ours on the regional link with the relay committing `kind` behind the proxy. A run with a fault gets
    // three times the clean time and 10 s more (its goals are far below that), 30 s at least.
    Best withFault(const BenchProfile &regional, bench::FaultPlan::Kind kind, const QString &label, const QString &blobLink,
                   qint64 size, double clean = -1)
    {
        const int timeout = clean > 0 ? std::min(childTimeoutSeconds(regional, size), std::max(30, int(3 * clean + 10)))
                                      : childTimeoutSeconds(regional, size);
        bench::FaultPlan plan;
        plan.kind = kind;
        plan.lifetimeSeconds = kLinkLifetimeSeconds;
        bench::FaultRelay relay(QUrl(blobLink).host(), quint16(QUrl(blobLink).port()), plan);
        bench::LinkShape shape = regional.shape;
        shape.lifetimeSeconds = kLinkLifetimeSeconds;
        Best best;
        if (!relay.start())
            return best;
        bench::LinkProxy proxy(QStringLiteral("127.0.0.1"), relay.port(), shape);
        if (!proxy.start())
            return best;
        const QString link = withPort(blobLink, proxy.port());
        for (int round = 1; round <= m_options.rounds; ++round)
            run(best, QStringLiteral("round %1, ours, %2").arg(round).arg(label), ours(link), dest(), size, timeout);
        if (kind != bench::FaultPlan::Kind::None && relay.hits() == 0)
            std::printf("    (the fault was never met: no request asked for the first bytes)\n");
        return best;
    }

private:
    QDir m_dir;
    Options m_options;
    QString m_azcopy;
    std::vector<CheckRow> m_checks;
};

// Where the blobs come from: a link per size, and what to do when the benchmark is done with them.
struct Service {
    QString name;
    QMap<qint64, QString> links;
    std::function<void()> cleanup = [] {};
};

// The Blob emulator: one blob per size, all cut from the same random bytes, uploaded with their MD5.
Service emulatorService(const QString &endpoint, const QList<qint64> &sizes)
{
    Service service{QStringLiteral("the Blob emulator"), {}};
    std::printf("Uploading %lld blob(s) to %s; load %.1f ...\n", qint64(sizes.size()), qPrintable(endpoint), loadAverage());
    std::fflush(stdout);
    auto store = std::make_shared<testsupport::SharedKeyClient>(endpoint);
    store->createContainer(kContainer);
    QByteArray data(sizes.last(), Qt::Uninitialized);
    quint64 x = 88172645463325252ULL;
    for (qint64 i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        memcpy(data.data() + i, &x, 8);
    }
    for (qint64 size : sizes) {
        const QString name = QStringLiteral("bench-%1.bin").arg(size);
        store->uploadBlob(kContainer, name, size == data.size() ? data : data.left(size));
        service.links.insert(size, store->blobLink(kContainer, name, QStringLiteral("r"), QDateTime::currentDateTimeUtc().addSecs(7200)));
    }
    service.cleanup = [store] { store->deleteContainer(kContainer); };
    return service;
}

// The stand-in Blob service, which makes its blobs up from their container's name ("sorted-1-SIZE" holds
// one blob of SIZE bytes) and serves them from memory: a service that keeps up with any of these links,
// where the emulator's one busy core sets the pace on the fast ones. Each blob is asked for once first,
// so that the service has made it before anything is timed.
Service standInService(const QString &endpoint, const QList<qint64> &sizes)
{
    Service service{QStringLiteral("the stand-in Blob service"), {}};
    const testsupport::SharedKeyClient signer(endpoint);
    bench::ParallelGets first(1);
    for (qint64 size : sizes) {
        const QString link = signer.blobLink(QStringLiteral("sorted-1-%1").arg(size), QStringLiteral("f00000000.bin"),
                                             QStringLiteral("r"), QDateTime::currentDateTimeUtc().addSecs(7200));
        const bench::ParallelGets::Result r = first.fetch(QUrl(link), 0, 1, 300);
        if (!r.ok)
            std::printf("  the stand-in did not serve %s: %s\n", qPrintable(QUrl(link).path()), qPrintable(r.error));
        service.links.insert(size, link);
    }
    return service;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--ceiling"))
        return ceilingMain(args);
    if (args.size() == 6 && args.at(1) == QLatin1String("--engine"))
        return engineChildMain(args);
    const std::optional<Options> parsed = parse(args);
    std::vector<BenchProfile> profiles;
    for (const BenchProfile &p : benchProfiles()) {
        if (!parsed || parsed->profile.isEmpty() || parsed->profile == p.name)
            profiles.push_back(p);
    }
    if (!parsed || profiles.empty()) {
        std::fprintf(stderr, "usage: bench_chunked [--profile regional|intercontinental|capped|satellite|loopback] "
                             "[--rounds N] [--quick] [--most-mib N] [--check-link] [--service emulator|stand-in] [--program PATH] "
                             "[--upload-only]\n");
        return 2;
    }
    const Options options = *parsed;
    const QString endpoint = qEnvironmentVariable("VELLORA_TEST_AZURITE_BLOB_HOST");
    const QString azcopy = qEnvironmentVariable("VELLORA_TEST_AZCOPY");
    if (endpoint.isEmpty() || azcopy.isEmpty()) {
        std::fprintf(stderr, "VELLORA_TEST_AZURITE_BLOB_HOST and VELLORA_TEST_AZCOPY must be set: use bench/download/builtin/run.sh\n");
        return 2;
    }
    if (!QFileInfo(options.program).isExecutable()) {
        std::fprintf(stderr, "%s is not an executable program\n", qPrintable(options.program));
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const QDir dir(work.path());
    bench::keepAzcopyFilesUnder(work.path());

    const double seconds = options.seconds();
    const qint64 cap = options.cap();
    QList<qint64> sizes;
    for (const BenchProfile &p : profiles) {
        const qint64 size = benchFileSize(p, seconds, cap, options.unlinkedSize());
        if (!sizes.contains(size))
            sizes << size;
    }
    std::sort(sizes.begin(), sizes.end());
    std::vector<Service> services;
    if (options.service != QLatin1String("stand-in"))
        services.push_back(emulatorService(endpoint, sizes));
    if (options.service != QLatin1String("emulator")) {
        const QString listing = qEnvironmentVariable("VELLORA_TEST_LISTING");
        if (listing.isEmpty()) {
            std::fprintf(stderr, "VELLORA_TEST_LISTING must be set: use bench/download/builtin/run.sh\n");
            return 2;
        }
        services.push_back(standInService(bench::standInEndpoint(listing, endpoint), sizes));
    }

    if (options.uploadOnly) {   // leaves the blobs there, for trying things by hand
        for (const Service &service : services) {
            for (const QString &link : service.links)
                std::printf("%s\n", qPrintable(link));
        }
        return 0;
    }
    Bench bench(dir, options, azcopy);
    if (options.checkLink) {
        const Service &service = services.front();
        const qint64 size = sizes.last();
        bool ok = true;
        for (const BenchProfile &p : profiles) {
            const QUrl link(service.links.value(size));
            if (!p.throughProxy) {
                bench::checkLink(p.name, bench::LinkShape{0, 0, 0}, link, size);
                continue;
            }
            bench::LinkShape shape = p.shape;
            shape.lifetimeSeconds = kLinkLifetimeSeconds;
            bench::LinkProxy proxy(link.host(), quint16(link.port()), shape);
            ok = proxy.start() && bench::checkLink(p.name, shape, QUrl(withPort(link.toString(), proxy.port())), size) && ok;
        }
        for (Service &s : services)
            s.cleanup();
        return ok ? 0 : 1;
    }

    struct Tables {
        std::vector<ProfileRow> rows;
        std::vector<FaultRow> faults;
        qint64 faultSize = 0;
    };
    std::vector<Tables> tables(services.size());
    for (size_t k = 0; k < services.size(); ++k) {
        const QMap<qint64, QString> &links = services[k].links;
        Tables &t = tables[k];
        std::printf("\n=== From %s ===\n", qPrintable(services[k].name));
        for (const BenchProfile &p : profiles) {
            const qint64 size = benchFileSize(p, seconds, cap, options.unlinkedSize());
            t.rows.push_back(bench.profile(p, size, links.value(size)));
            if (p.name != QLatin1String("regional"))
                continue;
            t.faultSize = size;
            std::printf("\nregional, faults: ours with one fault, and clean through the same chain\n");
            using Kind = bench::FaultPlan::Kind;
            const double clean = bench.withFault(p, Kind::None, QStringLiteral("clean"), links.value(size), size).seconds;
            t.faults.push_back({QStringLiteral("one 500 on the first piece"),
                                bench.withFault(p, Kind::ServerError, QStringLiteral("500 on the first piece"), links.value(size), size, clean),
                                clean, 2, -1});
            t.faults.push_back({QStringLiteral("first piece trickling at 20 KiB/s"),
                                bench.withFault(p, Kind::Trickle, QStringLiteral("first piece trickles"), links.value(size), size, clean),
                                clean, -1, 1.3});
            t.faults.push_back({QStringLiteral("first piece complete, connection open"),
                                bench.withFault(p, Kind::OpenAfterBody, QStringLiteral("first piece left open"), links.value(size), size, clean),
                                clean, 1, -1});
        }
        services[k].cleanup();
    }

    for (size_t k = 0; k < services.size(); ++k) {
        std::printf("\n=== From %s ===\n", qPrintable(services[k].name));
        printProfileTable(tables[k].rows, options.rounds);
        printFaultTable(tables[k].faults, tables[k].faultSize);
    }
    printCheckTable(bench.checks());
    std::printf("\nload average at the end: %.1f\n", loadAverage());
    return 0;
}
