#include "bench/common/linkcheck.h"

#include <algorithm>
#include <cstdio>

#include "bench/common/parallelgets.h"

namespace bench {

namespace {

constexpr int kManyConnections = 64;
constexpr double kRateSeconds = 4;   // each rate is measured over about this long
constexpr int kTimeoutSeconds = 60;
constexpr double kUncappedMbit = 8000;   // what is asked of a link without caps (loopback)

struct Line {
    bool ok = true;
    bool judged = true;   // false on plain loopback: the figures are the machine's floor
    void report(const char *what, double got, double expected, const char *unit, bool good)
    {
        if (!judged) {
            std::printf("    %-44s %9.1f %s\n", what, got, unit);
            return;
        }
        std::printf("    %-44s %9.1f %-6s (shape: %.1f)  %s\n", what, got, unit, expected, good ? "ok" : "OFF");
        ok = ok && good;
    }
};

bool near(double got, double expected) { return got >= expected * 0.85 && got <= expected * 1.15; }

bool delayNear(double gotMs, double expectedMs)
{
    return gotMs >= expectedMs * 0.95 && gotMs <= std::max(expectedMs * 1.15, expectedMs + 30);
}

// Mbit/s of a transfer from its first answer's head to its end (the round trip and the service's own
// start are left out).
double mbit(const ParallelGets::Result &r)
{
    return r.bytes * 8.0 / 1e6 / std::max(1e-3, r.seconds - r.firstHeadSeconds);
}

} // namespace

bool checkLink(const QString &name, const LinkShape &shape, const QUrl &link, qint64 blobSize)
{
    std::printf("  link check, %s (%d ms, %.0f Mbit/s per connection, %.0f Mbit/s in all)\n", qPrintable(name),
                shape.roundTripMs, shape.connectionMbitPerSecond, shape.linkMbitPerSecond);
    std::fflush(stdout);
    Line line;
    line.judged = shape.connectionMbitPerSecond > 0 && shape.linkMbitPerSecond > 0;
    const double connectionMbit = line.judged ? shape.connectionMbitPerSecond : kUncappedMbit;
    const double linkMbit = line.judged ? std::min(shape.linkMbitPerSecond, kManyConnections * connectionMbit) : kUncappedMbit;
    ParallelGets one(1);
    const ParallelGets::Result fresh = one.fetch(link, 0, 1, kTimeoutSeconds);
    const ParallelGets::Result reused = one.fetch(link, 1, 1, kTimeoutSeconds);
    const qint64 oneBytes = std::min<qint64>(blobSize, qint64(connectionMbit * 1e6 / 8 * kRateSeconds));
    const ParallelGets::Result single = one.fetch(link, 0, oneBytes, kTimeoutSeconds);

    ParallelGets many(kManyConnections);
    const ParallelGets::Result opened = many.fetch(link, 0, kManyConnections, kTimeoutSeconds);
    const qint64 manyBytes = std::min<qint64>(blobSize, qint64(linkMbit * 1e6 / 8 * kRateSeconds));
    const ParallelGets::Result all = many.fetch(link, 0, manyBytes, kTimeoutSeconds);
    for (const ParallelGets::Result *r : {&fresh, &reused, &single, &opened, &all}) {
        if (!r->ok) {
            std::printf("    a request failed: %s\n", qPrintable(r->error));
            return false;
        }
    }
    line.report("first answer on a new connection", fresh.seconds * 1000, 2.0 * shape.roundTripMs, "ms",
                delayNear(fresh.seconds * 1000, 2.0 * shape.roundTripMs));
    line.report("next answer on the same connection", reused.seconds * 1000, shape.roundTripMs, "ms",
                delayNear(reused.seconds * 1000, shape.roundTripMs));
    line.report(qPrintable(QStringLiteral("one connection, %1 KiB").arg(oneBytes >> 10)), mbit(single),
                connectionMbit, "Mbit/s", near(mbit(single), connectionMbit));
    // Not judged: opening 64 connections at once costs the client and the service far more than the
    // round trip on a busy machine (compare the figure on loopback).
    std::printf("    %-44s %9.1f ms     (shape: %.1f + the machine's own time)\n", "64 new connections, first answers",
                opened.seconds * 1000, 2.0 * shape.roundTripMs);
    line.report(qPrintable(QStringLiteral("64 connections, %1 KiB").arg(manyBytes >> 10)), mbit(all), linkMbit,
                "Mbit/s", near(mbit(all), linkMbit));
    std::fflush(stdout);
    return line.ok;
}

} // namespace bench
