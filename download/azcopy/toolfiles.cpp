/*
 * Gives a run of AzCopy its log and plan folders and clears away the partial files that runs leave
 * behind. The constructor makes the folders, environment() tells the tool about them, and watch()
 * picks the job's id out of the output, which removePartials() needs to find this job's files by
 * name. removeLeftovers() works without an id: it knows partial files by the shape of their names
 * and spares those that another running transfer may own. The destructor deletes the plan folder,
 * so the object has to outlive the tool's process.
 */
#include "download/azcopy/toolfiles.h"

#include <memory>
#include <mutex>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

namespace download {

namespace {

const QString kPartialPrefix = QStringLiteral(".azDownload-");

bool usableFolder(const QString &folder)
{
    // mkpath() also succeeds for a folder that already exists, so this test creates the folder
    // where needed.
    return !folder.isEmpty() && QDir().mkpath(folder) && QFileInfo(folder).isWritable();
}

QString temporaryRoot()
{
    // Made once per process with a name nobody can guess, so that no other user can have prepared it.
    static std::unique_ptr<QTemporaryDir> dir;
    static std::once_flag once;
    // Runs that start at the same time on several threads share one folder, made by whichever
    // comes first.
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("vellora-azcopy-XXXXXX")));
        dir->setAutoRemove(false);   // its logs outlive the program, like those in the cache folder
    });
    return dir->isValid() ? dir->path() : QString();
}

// The name AzCopy gives the partial file of `name`: ".azDownload-", its job's id, "-", the name.
const QRegularExpression &partialName()
{
    static const QRegularExpression name(QStringLiteral(
        "^\\.azDownload-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}-(.+)$"));
    return name;
}

// Whether the partial file may belong to a job that writes into `destination`: one that lies in that
// folder or under it, or one of that file beside it.
bool mayBelongTo(const QString &partial, const QString &destination)
{
    const QFileInfo info(partial);
    // The added slash keeps "/data" from matching files under "/data2".
    if (partial.startsWith(destination + QLatin1Char('/')))
        return true;
    const QFileInfo target(destination);
    // For the target "/d/a.bin" this matches "/d/.azDownload-<id>-a.bin", but also the partial
    // file of "x-a.bin". Erring that way only leaves a file in place.
    return info.absolutePath() == target.absolutePath()
        && info.fileName().endsWith(QLatin1Char('-') + target.fileName());
}

} // namespace

ToolFiles::Removed ToolFiles::removeLeftovers(const QString &saveDirectory, bool isDirectory,
                                              const QStringList &othersRunning)
{
    Removed removed;
    const QString destination = QDir::cleanPath(QFileInfo(saveDirectory).absoluteFilePath());
    const auto take = [&](const QString &partial, const QString &expectedName) {
        const QRegularExpressionMatch match = partialName().match(QFileInfo(partial).fileName());
        // The listing filters by prefix alone, so the full pattern is checked here. The captured
        // name must be equal as a whole: a test of the ending would let a run for "b.bin" take the
        // partial file of "a-b.bin".
        if (!match.hasMatch() || (!expectedName.isEmpty() && match.captured(1) != expectedName))
            return;
        for (const QString &other : othersRunning) {
            if (mayBelongTo(partial, other))
                return;
        }
        const QFileInfo info(partial);
        // For a link, size() would give the target's size, although only the link is removed.
        const qint64 size = info.isSymLink() ? 0 : info.size();
        if (QFile::remove(partial)) {
            ++removed.files;
            removed.bytes += size;
        }
    };
    if (!isDirectory) {
        const QFileInfo file(destination);
        const QDir folder(file.absolutePath());
        const QStringList names = folder.entryList({kPartialPrefix + QLatin1Char('*')},
                                                   QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names)
            take(folder.filePath(name), file.fileName());
        return removed;
    }
    // A destination that does not exist yet has no leftovers.
    if (!QFileInfo(destination).isDir())
        return removed;
    QDirIterator it(destination, {kPartialPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        take(it.next(), QString());
    return removed;
}

QString azcopyFilesRoot()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty()) {
        const QString root = QDir(cache).filePath(QStringLiteral("azcopy"));
        if (usableFolder(root))
            return root;
    }
    return temporaryRoot();
}

ToolFiles::ToolFiles()
{
    const QString root = azcopyFilesRoot();
    if (root.isEmpty())
        return;
    m_logFolder = QDir(root).filePath(QStringLiteral("logs"));
    // Each run gets a random folder name, so removing one run's plan cannot touch that of a run
    // beside it.
    m_planFolder = QDir(root).filePath(QStringLiteral("plans/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(m_logFolder);
    QDir().mkpath(m_planFolder);
}

ToolFiles::~ToolFiles()
{
    // An empty path would make QDir mean the current directory, and its contents would be deleted.
    if (!m_planFolder.isEmpty())
        QDir(m_planFolder).removeRecursively();
}

QProcessEnvironment ToolFiles::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a root folder the tool gets the inherited environment unchanged.
    if (!m_logFolder.isEmpty()) {
        env.insert(QStringLiteral("AZCOPY_LOG_LOCATION"), QDir::toNativeSeparators(m_logFolder));
        env.insert(QStringLiteral("AZCOPY_JOB_PLAN_LOCATION"), QDir::toNativeSeparators(m_planFolder));
    }
    return env;
}

void ToolFiles::watch(const QStringList &lines)
{
    // The first id found is kept for the object's whole life, so one object serves one job.
    if (!m_jobId.isEmpty())
        return;
    // Text output: "Job <id> has started"; JSON output: "JobID":"<id>", its quotes escaped or not.
    static const QRegularExpression job(QStringLiteral(
        "Job(?: |ID\\\\?\"\\s*:\\s*\\\\?\")([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = job.match(line);
        if (match.hasMatch()) {
            m_jobId = match.captured(1);
            return;
        }
    }
}

void ToolFiles::removePartials(const QString &saveDirectory, bool isDirectory) const
{
    if (m_jobId.isEmpty())
        return;
    const QString prefix = kPartialPrefix + m_jobId + QLatin1Char('-');
    if (!isDirectory) {
        const QFileInfo file(saveDirectory);
        // In a file's case the partial file's full name is known, so no listing is needed.
        QFile::remove(QDir(file.absolutePath()).filePath(prefix + file.fileName()));
        return;
    }
    QDirIterator it(saveDirectory, {prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
}

} // namespace download
