/*
 * Runs external programs for the packaging tests and checks the trees those programs install.
 * Plain runs end in runIn, which turns a finished, crashed or stuck process into a Run.
 * splashFailure drives its own process instead, because it must read the output while the program
 * is still running. ScratchRoot keeps a private dpkg database below its path: install creates that
 * database, so it has to come before any other dpkg call on the same root.
 */
#include "package/packagetestkit.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "common/testdata.h"

namespace packagetest {

namespace {

const char *const kAppDir = "lib/vellora-downloader";
const char *const kResources[] = {"icon.ico", "image_only.png", "VelloraFacilityLogoTransparentBackground_100.png"};
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// What Qt's painting log says when a top-level window of the splash screen's size is put on screen.
const char *const kSplashPainted = "Painting and flushing dirty top level QRegion(0,0 900x768)";

} // namespace

namespace {

// The caller owns the process, so it can set an environment before the start. A start failure or
// timeout returns the default Run, with code -1 and no output, while a crash keeps its output.
Run runIn(QProcess &p, const QString &program, const QStringList &args, const QString &workingDir, int timeoutMs)
{
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        // Kills and then waits, so that the process has ended before its QProcess is destroyed.
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // exitCode() means nothing after a crash, so -1 keeps a crash from passing as an exit with 0.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace

Run run(const QString &program, const QStringList &args, const QString &workingDir, int timeoutMs)
{
    QProcess p;
    return runIn(p, program, args, workingDir, timeoutMs);
}

Run runWithoutDisplay(const QString &program, const QStringList &args, const QString &workingDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, or a platform set for the test run itself would be inherited and
    // hide the lack of a display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    p.setProcessEnvironment(env);
    return runIn(p, program, args, workingDir, 120000);
}

bool hasCommandLineMode(const QString &launcher)
{
    const Run help = runWithoutDisplay(launcher, {"--help"}, QDir::tempPath());
    // Both streams are searched, so it does not matter where the help is printed. A launcher that
    // hangs comes back with -1 and counts as having no such mode.
    return help.code == 0 && (help.out + help.err).contains("download");
}

QStringList layoutProblems(const QString &prefix)
{
    QStringList problems;
    auto expect = [&](const QString &relative, bool executable) {
        const QFileInfo info(prefix + "/" + relative);
        if (!info.isFile())
            problems << "missing: " + relative;
        else if (executable && !info.isExecutable())
            problems << "not executable: " + relative;
    };
    expect("bin/vellora-downloader", true);
    expect(QString(kAppDir) + "/vellora-downloader", true);
    for (const char *name : kResources) {
        const QString relative = QString(kAppDir) + "/data/" + name;
        expect(relative, false);
        if (testsupport::fileBytes(prefix + "/" + relative) !=
            testsupport::fileBytes(QStringLiteral(VELLORA_SOURCE_DIR "/data/") + name))
            problems << "differs from the repository's data/: " + relative;
    }
    if (QStringLiteral(VELLORA_AZCOPY_EXECUTABLE) != QString())
        expect(QString(kAppDir) + "/data/azcopy", true);
    expect("share/applications/vellora-downloader.desktop", false);
    // arg() replaces both %1 markers at once: 48 gives 48x48.
    for (int size : kIconSizes)
        expect(QString("share/icons/hicolor/%1x%1/apps/vellora-downloader.png").arg(size), false);
    return problems;
}

QString splashFailure(const QString &launcher, const QString &workingDir)
{
    QProcess p;
    p.setWorkingDirectory(workingDir);
    // Qt's log normally goes to stderr; merging lets the single readAll() below see it together
    // with stdout.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.widgets.painting=true");
    p.setProcessEnvironment(env);
    p.start(launcher, {});
    if (!p.waitForStarted(30000))
        return "the launcher did not start: " + p.errorString();

    QByteArray log;
    QString failure = QStringLiteral("no splash screen painted within 30 s");
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // Waits in short steps so that the deadline and the process state are checked even when
        // nothing is printed. The log accumulates because the painting line may arrive split over
        // two reads.
        p.waitForReadyRead(200);
        log += p.readAll();
        if (log.contains(kSplashPainted)) {
            failure.clear();
            break;
        }
        if (p.state() == QProcess::NotRunning) {
            log += p.readAll();
            failure = QString("the program ended (exit code %1) before painting its splash screen").arg(p.exitCode());
            break;
        }
    }
    p.kill();
    p.waitForFinished(10000);
    if (failure.isEmpty())
        return {};
    // The lines that are not painting details say why (a missing resource, a missing library).
    QStringList said;
    for (const QByteArray &line : log.split('\n')) {
        if (!line.startsWith("qt.widgets.painting") && !line.trimmed().isEmpty())
            said << QString::fromLocal8Bit(line);
    }
    return failure + ":\n" + said.join('\n');
}

QStringList packageNames(const QStringList &depends)
{
    QStringList names;
    // Applied after the split at "|": "a (>= 1) | b" yields "a (>= 1) ", which shrinks to "a", and
    // " b", which is trimmed to "b".
    static const QRegularExpression version(QStringLiteral("\\s*\\(.*\\)"));
    for (const QString &entry : depends) {
        for (QString alternative : entry.split('|'))
            names << alternative.remove(version).trimmed();
    }
    return names;
}

bool dependencyInstalled(const QString &dependency)
{
    for (const QString &name : packageNames({dependency})) {
        const Run status = run("dpkg-query", {"--show", "--showformat=${Status}", name});
        // The exit code is not enough: a package removed with its configuration kept is still
        // known to dpkg-query, under another status.
        if (status.code == 0 && status.out.contains("install ok installed"))
            return true;
    }
    return false;
}

Run ScratchRoot::install(const QString &deb)
{
    QDir root(m_path);
    QFile status(root.filePath("var/lib/dpkg/status"));
    // The directories come first because the status file lies inside them. WriteOnly empties an
    // existing file, so installing again into the same root forgets the packages recorded there.
    if (!root.mkpath("var/lib/dpkg/updates") || !root.mkpath("var/lib/dpkg/info") || !root.mkpath("var/log") ||
        !status.open(QIODevice::WriteOnly)) {
        Run failed;
        failed.err = "cannot make the scratch root " + m_path.toLocal8Bit();
        return failed;
    }
    status.close();
    return dpkg({"--install", deb});
}

Run ScratchRoot::dpkg(const QStringList &args) const
{
    // The scratch database knows none of the system's packages, so dependencies are not checked here.
    QStringList all{"--root=" + m_path, "--log=" + m_path + "/var/log/dpkg.log", "--force-depends",
                    "--force-script-chrootless"};
    // dpkg refuses to install or remove as an ordinary user without this option.
    if (geteuid() != 0)
        all << "--force-not-root";
    return run("dpkg", all + args);
}

QStringList ScratchRoot::filesOutsideDpkgRecords() const
{
    QStringList left;
    const QDir root(m_path);
    // System makes the iterator report broken links and Hidden the dot files. Directories are not
    // listed, so empty ones left behind go unnoticed.
    QDirIterator it(m_path, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (!relative.startsWith("var/"))
            left << relative;
    }
    return left;
}

} // namespace packagetest
