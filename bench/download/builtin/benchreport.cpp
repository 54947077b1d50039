/*
 * Condenses repeated runs into their best figures and prints the profile and fault tables, each
 * row judged against its goal. Runs go in through Best::add, and the two print functions only read
 * the finished rows. A time of -1 stands for "no run succeeded" throughout: it is tested before
 * each division, and a row without the times it needs comes out as MISSED rather than being left
 * out.
 */
#include "benchreport.h"

#include <algorithm>
#include <cstdio>

void Best::add(const bench::Measured &m, bool succeeded, bool timeOut)
{
    // Taken before the outcome is looked at, so a failed run's memory counts as well.
    peakMiB = std::max(peakMiB, m.peakMiB);
    if (succeeded) {
        // The -1 start value has to be replaced first, or it would win every minimum. Runs of 12.0
        // s and 10.5 s leave 10.5.
        seconds = seconds < 0 ? m.seconds : std::min(seconds, m.seconds);
    } else {
        ++failures;
        if (timeOut)
            timedOutAfter = std::max(timedOutAfter, m.seconds);
    }
}

namespace {

// A time, or why there is none.
QString timeText(const Best &b)
{
    // One success is enough to show a time, even if other runs failed. With none, a run stopped
    // after 160 s shows as ">160.0".
    if (b.seconds >= 0)
        return QString::number(b.seconds, 'f', 2);
    return b.timedOutAfter > 0 ? QStringLiteral(">%1").arg(b.timedOutAfter, 0, 'f', 1) : QStringLiteral("failed");
}

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

} // namespace

void printProfileTable(const std::vector<ProfileRow> &rows, int rounds)
{
    std::printf("\nBuilt-in engine (download + MD5 check, the command line) against AzCopy copy --check-md5 (its defaults);\n"
                "ceiling: %d plain parallel range GETs on the same link. Seconds, best of %d round(s) (loopback: 3 at\n"
                "least); peak = VmHWM.\n\n",
                kCeilingConnections, rounds);
    std::printf("%-16s %8s %8s %8s %8s %8s %8s %16s  %-45s %s\n", "profile", "size", "ceiling", "ours", "AzCopy",
                "ours/Az", "%ceil", "peak MiB ours/Az", "goal", "");
    for (const ProfileRow &r : rows) {
        const bool have = r.ours.seconds > 0 && r.azcopy.seconds > 0;
        const double ratio = have ? r.ours.seconds / r.azcopy.seconds : -1;
        // Ceiling over ours, the other way up from the ratio above, so here higher is better: 9 s
        // against 10 s is 90 %.
        const double share = r.ours.seconds > 0 && r.ceiling.seconds > 0 ? r.ceiling.seconds / r.ours.seconds : -1;
        QString goal = QStringLiteral("<=%1 x AzCopy").arg(r.profile.maxRatioToAzcopy, 0, 'f', 1);
        // A single failed run of ours misses the goal even when another gave a good time. AzCopy's
        // failures matter only when it has no time at all.
        bool met = have && ratio <= r.profile.maxRatioToAzcopy && r.ours.peakMiB <= kMaxPeakMiB && r.ours.failures == 0;
        // Profiles with a share of 0, such as loopback, have no ceiling goal. Where there is one,
        // a missing ceiling time leaves share at -1 and so misses it.
        if (r.profile.minShareOfCeiling > 0) {
            goal += QStringLiteral(", >=%1 % of ceiling").arg(r.profile.minShareOfCeiling * 100, 0, 'f', 0);
            met = met && share >= r.profile.minShareOfCeiling;
        }
        goal += QStringLiteral(", <=%1 MiB").arg(kMaxPeakMiB, 0, 'f', 0);
        const QString peaks = QStringLiteral("%1 / %2").arg(r.ours.peakMiB, 0, 'f', 1).arg(r.azcopy.peakMiB, 0, 'f', 1);
        std::printf("%-16s %4lld MiB %8s %8s %8s %8s %8s %16s  %-45s %s\n", qPrintable(r.profile.name), r.size / kMiB,
                    qPrintable(timeText(r.ceiling)), qPrintable(timeText(r.ours)), qPrintable(timeText(r.azcopy)),
                    ratio >= 0 ? qPrintable(QString::number(ratio, 'f', 2)) : "-",
                    share >= 0 ? qPrintable(QStringLiteral("%1 %").arg(share * 100, 0, 'f', 0)) : "-", qPrintable(peaks),
                    qPrintable(goal), verdict(met));
    }
    std::fflush(stdout);
}

void printFaultTable(const std::vector<FaultRow> &rows, qint64 size)
{
    // Without fault rows not even the heading is printed.
    if (rows.empty())
        return;
    std::printf("\nFaults on the regional link, %lld MiB, ours (one fault in the run; clean = the same chain without it):\n\n",
                size / kMiB);
    std::printf("%-40s %8s %8s %10s %9s  %-18s %s\n", "fault", "ours", "clean", "cost", "peak MiB", "goal", "");
    for (const FaultRow &r : rows) {
        const bool have = r.run.seconds > 0 && r.clean > 0;
        // A run stopped for its time: at least that long.
        const double atLeast = r.run.timedOutAfter > 0 && r.clean > 0 ? r.run.timedOutAfter : -1;
        // A timed-out run still gives a lower bound: stopped after 100 s against a clean 20 s, it
        // shows ">+80.0 s" or ">5.00 x".
        QString cost = QStringLiteral("-");
        QString goal;
        bool met = have && r.run.peakMiB <= kMaxPeakMiB;
        // maxExtra decides which kind of goal applies, and 0 is a valid limit; maxFactor is used
        // only when maxExtra is negative.
        if (r.maxExtra >= 0) {
            goal = QStringLiteral("<= +%1 s").arg(r.maxExtra, 0, 'f', 0);
            // Only the plus sign is added by hand, since a negative difference brings its own
            // minus: 19.5 s against 20 s gives "-0.50 s".
            if (have)
                cost = QStringLiteral("%1%2 s").arg(r.run.seconds >= r.clean ? "+" : "").arg(r.run.seconds - r.clean, 0, 'f', 2);
            else if (atLeast > 0)
                cost = QStringLiteral(">+%1 s").arg(atLeast - r.clean, 0, 'f', 1);
            met = met && r.run.seconds - r.clean <= r.maxExtra;
        } else {
            goal = QStringLiteral("<= %1 x clean").arg(r.maxFactor, 0, 'f', 1);
            if (have)
                cost = QStringLiteral("%1 x").arg(r.run.seconds / r.clean, 0, 'f', 2);
            else if (atLeast > 0)
                cost = QStringLiteral(">%1 x").arg(atLeast / r.clean, 0, 'f', 2);
            met = met && r.run.seconds <= r.maxFactor * r.clean;
        }
        std::printf("%-40s %8s %8.2f %10s %9.1f  %-18s %s\n", qPrintable(r.fault), qPrintable(timeText(r.run)), r.clean,
                    qPrintable(cost), r.run.peakMiB, qPrintable(goal), verdict(met));
    }
    std::fflush(stdout);
}
