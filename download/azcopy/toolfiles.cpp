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
    return !folder.isEmpty() && QDir().mkpath(folder) && QFileInfo(folder).isWritable();
}

QString temporaryRoot()
{
    // Made once per process with a name nobody can guess, so that no other user can have prepared it.
    static std::unique_ptr<QTemporaryDir> dir;
    static std::once_flag once;
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("vellora-azcopy-XXXXXX")));
        dir->setAutoRemove(false);   // its logs outlive the program, like those in the cache folder
    });
    return dir->isValid() ? dir->path() : QString();
}

} // namespace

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
    m_planFolder = QDir(root).filePath(QStringLiteral("plans/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(m_logFolder);
    QDir().mkpath(m_planFolder);
}

ToolFiles::~ToolFiles()
{
    if (!m_planFolder.isEmpty())
        QDir(m_planFolder).removeRecursively();
}

QProcessEnvironment ToolFiles::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!m_logFolder.isEmpty()) {
        env.insert(QStringLiteral("AZCOPY_LOG_LOCATION"), QDir::toNativeSeparators(m_logFolder));
        env.insert(QStringLiteral("AZCOPY_JOB_PLAN_LOCATION"), QDir::toNativeSeparators(m_planFolder));
    }
    return env;
}

void ToolFiles::watch(const QStringList &lines)
{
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
        QFile::remove(QDir(file.absolutePath()).filePath(prefix + file.fileName()));
        return;
    }
    QDirIterator it(saveDirectory, {prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
}

} // namespace download
