#pragma once

#include <vector>
#include <QString>
#include <QStringList>

#include "bench/common/linkproxy.h"
#include "benchreport.h"

// What the range check costs, and what a stop keeps: rows of bench_chunked beside the program's own.

// The engine alone in a child (`bench_chunked --engine LINK DEST on|off PIECE_MIB`): one file, with the
// range check on or off and pieces of at most PIECE_MIB. Exit 0 when the file completed.
int engineChildMain(const QStringList &args);
QStringList engineCommand(const QString &link, const QString &dest, bool check, int pieceMiB);

// One run of a variant of the engine: its time and CPU.
struct CheckRun {
    QString label;
    double seconds = -1;
    double cpuSeconds = -1;
};

// What a Ctrl-C of the program kept: every byte its record names, against the bytes the link had
// delivered one second before it.
struct StopFigures {
    double atSeconds = -1;
    qint64 receivedSecondBefore = -1;
    qint64 kept = -1;
};

struct CheckRow {
    QString profile;
    qint64 size = 0;
    double ceiling = -1;
    std::vector<CheckRun> runs;   // check on (4 MiB), off (4 MiB), off (8 MiB)
    StopFigures stop;
};

// Runs `command` (the program downloading into `dest`), interrupts it after `stopAfter` seconds and
// reads what its partial file's record keeps; `proxy` counts the bytes delivered meanwhile.
StopFigures measureStop(const QStringList &command, const QString &dest, const bench::LinkProxy &proxy, double stopAfter,
                        int timeoutSeconds);

// The table of the range check's cost and of the stops, per profile.
void printCheckTable(const std::vector<CheckRow> &rows);
