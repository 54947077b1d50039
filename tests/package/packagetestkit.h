#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace packagetest {

struct Run {
    int code = -1;   // -1: did not start, crashed or timed out
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most timeoutMs).
Run run(const QString &program, const QStringList &args, const QString &workingDir = {}, int timeoutMs = 120000);

// Runs a program the way a server without a display does: no DISPLAY, no Qt platform chosen.
Run runWithoutDisplay(const QString &program, const QStringList &args, const QString &workingDir);
// Whether the program behind a launcher answers `--help` on the command line without a display.
bool hasCommandLineMode(const QString &launcher);

// What is wrong with an installed tree under prefix (/usr for the package): missing files, files that
// should be executable and are not, resources that differ from the repository's data/. Empty when sound.
QStringList layoutProblems(const QString &prefix);

// Starts a launcher on Qt's offscreen platform from workingDir and waits until the program has painted
// its 900 x 768 splash screen, then ends it. Returns "" on success, else what happened instead.
QString splashFailure(const QString &launcher, const QString &workingDir);

// The package names of a Depends field's entries ("a (>= 1) | b" gives a and b).
QStringList packageNames(const QStringList &depends);
// Whether one alternative of a Depends entry is installed on this system (versions are not compared).
bool dependencyInstalled(const QString &dependency);

// An empty root for dpkg: packages are installed into it and removed again; the system's own package
// database and files are never touched.
class ScratchRoot {
public:
    explicit ScratchRoot(const QString &path) : m_path(path) {}
    // Makes the empty root and installs a package into it.
    Run install(const QString &deb);
    Run dpkg(const QStringList &args) const;
    // Every file and link below the root, except dpkg's records and log under var/.
    QStringList filesOutsideDpkgRecords() const;
    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace packagetest
