#pragma once

#include <algorithm>
#include <cmath>
#include <vector>
#include <QString>

#include "bench/common/linkproxy.h"

// The links the built-in engine is measured on, each with the figures it has to reach.
struct BenchProfile {
    QString name;
    bool throughProxy = true;       // false: plain loopback to the Blob emulator
    bench::LinkShape shape;
    double maxRatioToAzcopy = 0.8;  // our time / AzCopy's time
    double minShareOfCeiling = 0;   // the ceiling's time / our time; 0: no goal
    int leastRounds = 1;            // runs of each program at least, whatever --rounds says
};

constexpr int kCeilingConnections = 64;
constexpr double kMaxPeakMiB = 100;
constexpr qint64 kMiB = 1024 * 1024;

inline std::vector<BenchProfile> benchProfiles()
{
    const auto shape = [](int roundTripMs, double connectionMbit, double linkMbit) {
        bench::LinkShape s;
        s.roundTripMs = roundTripMs;
        s.connectionMbitPerSecond = connectionMbit;
        s.linkMbitPerSecond = linkMbit;
        return s;
    };
    return {
        {QStringLiteral("regional"), true, shape(40, 100, 800), 0.8, 0.90},
        {QStringLiteral("intercontinental"), true, shape(250, 20, 800), 0.8, 0.85},
        {QStringLiteral("capped"), true, shape(40, 1, 10), 0.8, 0.85},
        {QStringLiteral("satellite"), true, shape(600, 5, 50), 0.8, 0.85},
        // AzCopy ends a transfer at one of its status ticks, 2 s apart: on a link this fast its time
        // is a whole tick or two, so one run of each says little. The best of three does.
        {QStringLiteral("loopback"), false, bench::LinkShape{}, 0.5, 0, 3},
    };
}

// What 64 plain connections can take from the link in all, in bytes per second; 0 on loopback (no cap).
inline double ceilingBytesPerSecond(const BenchProfile &p)
{
    if (!p.throughProxy)
        return 0;
    const double perConnection = p.shape.connectionMbitPerSecond > 0 ? p.shape.connectionMbitPerSecond * kCeilingConnections : 1e9;
    const double link = p.shape.linkMbitPerSecond > 0 ? p.shape.linkMbitPerSecond : 1e9;
    return std::min(perConnection, link) * 1e6 / 8;
}

// The file's size: enough for `seconds` at the ceiling's rate, in whole MiB, or `cap` when that is less
// (0: no cap); `unlinked` on plain loopback, where nothing caps the rate.
inline qint64 benchFileSize(const BenchProfile &p, double seconds, qint64 cap, qint64 unlinked)
{
    const double rate = ceilingBytesPerSecond(p);
    if (rate <= 0)
        return unlinked;
    const qint64 size = qint64(std::ceil(rate * seconds / kMiB)) * kMiB;
    return cap > 0 ? std::min(cap, size) : size;
}

// A time a download of `size` bytes on this profile surely stays under, however slow the engine is
// within reason: ten times the ceiling's time and a minute more (loopback: as at 1 Gbit/s).
inline int childTimeoutSeconds(const BenchProfile &p, qint64 size)
{
    const double rate = p.throughProxy ? ceilingBytesPerSecond(p) : 125e6;
    return 60 + int(std::ceil(10 * size / rate));
}
