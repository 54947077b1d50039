#pragma once

#include <vector>
#include <QString>

#include "bench/common/childprocess.h"
#include "benchprofiles.h"

// The best of a few runs of one program: its shortest time among the runs that succeeded (-1 when none
// did) and its highest peak memory over all of them.
struct Best {
    double seconds = -1;
    double peakMiB = 0;
    int failures = 0;
    double timedOutAfter = -1;   // seconds, when a run was stopped for taking too long
    void add(const bench::Measured &m, bool succeeded, bool timedOut);
};

struct ProfileRow {
    BenchProfile profile;
    qint64 size = 0;
    Best ceiling;
    Best ours;
    Best azcopy;
};

struct FaultRow {
    QString fault;
    Best run;
    double clean = -1;       // our clean time through the same chain, same run
    double maxExtra = -1;    // goal: at most this many seconds more than clean, or
    double maxFactor = -1;   // at most this times clean
};

// The table of every profile: times, ratios, shares, peaks, and each row's goal with met / missed.
void printProfileTable(const std::vector<ProfileRow> &rows, int rounds);
// The fault rows of the regional link, each against the clean time, with met / missed.
void printFaultTable(const std::vector<FaultRow> &rows, qint64 size);
