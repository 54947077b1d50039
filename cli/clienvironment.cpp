/*
 * Answers the download request from the command line's own arguments. The request asks for a
 * folder or a file; each answer runs its checks first, then the before-start callback, and makes
 * folders last. An empty string means that no destination was given, and a member keeps the
 * reason: nothing listed, already there, a local error or stopped. noDestination() turns that
 * member into the outcome, so an early return has to set one first.
 */
#include "cli/clienvironment.h"

#include <cerrno>
#include <stdexcept>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "cli/clialready.h"
#include "cli/cliemptyfolder.h"
#include "cli/cliview.h"
#include "download/builtin/chunkplan.h"
#include "download/destinationcheck.h"
#include "download/folder/programfolder.h"
#include "download/failure.h"
#include "download/folder/relativepath.h"

namespace vellora::cli {

namespace {

// A file created, written and removed in the folder; the failing call's errno in *osError.
QString writeTrouble(const QString &folder, int *osError)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vellora-write-check-XXXXXX")));
    // Zeroed so that a failure which sets no errno reports 0 and not a stale value.
    errno = 0;
    // write() may only fill the buffer; flush() is what brings a full disk to light.
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
        *osError = errno;
        return QStringLiteral("Cannot write in the folder %1: %2").arg(QDir::toNativeSeparators(folder), probe.errorString());
    }
    return {};
}

} // namespace

// The trailing separator is read from the raw argument because cleanPath() drops it: "out/"
// becomes "/work/out", which no longer tells a folder that is still to be made from a file.
CommandLineEnvironment::CommandLineEnvironment(QString code, QString destination, TerminalView &view)
    : m_code(std::move(code)),
      m_destination(QDir::cleanPath(QFileInfo(destination).absoluteFilePath())),
      m_namesFolder(destination.endsWith(QLatin1Char('/')) || destination.endsWith(QDir::separator())),
      m_view(view)
{
}

download::SignedLinks CommandLineEnvironment::signedLinksForSelection()
{
    throw std::logic_error("the command line has no storage tree");
}

// Records the reason and returns "", so a caller can refuse and leave in one statement. The
// default osError of 0 is for refusals that have no errno to go with them.
QString CommandLineEnvironment::refuse(const QString &error, int osError)
{
    m_localError = error;
    m_localClass = download::localErrorFor(osError);
    return {};
}

download::TransferOutcome CommandLineEnvironment::noDestination()
{
    if (m_nothingThere)
        return download::outcomeOf(download::OutcomeKind::Empty, nothingToDownloadText());
    if (!m_alreadyThere.isEmpty())
        return download::outcomeOf(download::OutcomeKind::Verified, m_alreadyThere);
    if (!m_localError.isEmpty()) {
        download::TransferOutcome o = download::outcomeOf(download::OutcomeKind::LocalWrite, m_localError);
        o.local = m_localClass;
        return o;
    }
    // A stop by the before-start callback sets none of the three reasons above, so the base class
    // answers.
    return RequestEnvironment::noDestination();
}

// The folder, made with its parents, writable and with room.
QString CommandLineEnvironment::usableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return refuse(QStringLiteral("%1 is a file, not a folder").arg(QDir::toNativeSeparators(folder)), ENOTDIR);
    errno = 0;
    if (!QDir().mkpath(folder))
        return refuse(QStringLiteral("Could not create the folder %1").arg(QDir::toNativeSeparators(folder)), errno);
    int osError = 0;
    // mkpath() also succeeds for a folder that exists, which says nothing about write access; the
    // probe file settles that.
    const QString trouble = writeTrouble(folder, &osError);
    return trouble.isEmpty() ? folder : refuse(trouble, osError);
}

QString CommandLineEnvironment::pickFolder()
{
    m_folder = true;
    if (folderCodeListsNothing(m_code)) {
        m_nothingThere = true;
        return {};
    }
    for (const QString &refused : {download::destinationRefusal(m_destination),
                                   download::programFolderRefusal(m_code, m_destination)}) {
        if (!refused.isEmpty())
            return refuse(refused);
    }
    // Has to run before usableFolder(), which creates the folder: after a false here nothing has
    // been made.
    if (m_beforeStart && !m_beforeStart(m_destination, true)) {
        m_stopped = true;
        return {};
    }
    m_chosen = usableFolder(m_destination);
    return m_chosen;
}

QString CommandLineEnvironment::saveAsFile(const QString &initialFileName)
{
    QString file = m_destination;
    // Either sign makes DESTINATION a folder: a trailing separator, even if the folder does not
    // exist yet, or an existing folder named without one. "out/" and the blob name "a.bin" give
    // ".../out/a.bin".
    if (m_namesFolder || QFileInfo(m_destination).isDir()) {
        // The blob's own name goes into the folder, provided it is a plain name.
        QString why;
        if (!download::safeRelativePath(initialFileName, &why) || initialFileName.contains(QLatin1Char('/'))) {
            return refuse(QStringLiteral("The file's name \"%1\" cannot be used here (%2); give the file's path as DESTINATION")
                              .arg(initialFileName, why.isEmpty() ? QStringLiteral("not a plain name") : why), 0);
        }
        file = QDir(m_destination).filePath(initialFileName);
    }
    // Tested again after the join, since the folder may itself hold a folder with the blob's name.
    if (QFileInfo(file).isDir())
        return refuse(QStringLiteral("%1 is a folder").arg(QDir::toNativeSeparators(file)), EISDIR);
    const QString refused = download::destinationRefusal(file);
    if (!refused.isEmpty())
        return refuse(refused);
    // Comes before the callback and the making of folders, so a file that is already there causes
    // neither.
    if (!m_force) {
        if (const std::optional<QString> there = cli::alreadyThere(m_code, file, m_checked)) {
            m_alreadyThere = *there;
            return {};
        }
    }
    if (m_beforeStart && !m_beforeStart(file, false)) {
        m_stopped = true;
        return {};
    }
    if (usableFolder(QFileInfo(file).absolutePath()).isEmpty())
        return {};
    m_chosen = file;
    return m_chosen;
}

void CommandLineEnvironment::diagnostic(const QString &line)
{
    m_view.diagnostic(line);
}

} // namespace vellora::cli
