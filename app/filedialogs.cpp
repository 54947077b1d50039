#include "app/filedialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace vellora {

namespace {

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QString QtFileDialogs::startFolder() const
{
    if (isFolder(m_lastFolder))
        return m_lastFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without a download folder of its own, the location falls back to the home folder; either will do.
    if (isFolder(downloads))
        return QDir(downloads).absolutePath();
    return QDir::homePath();
}

QString QtFileDialogs::pickFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(m_parent, QString(), startFolder());
    if (!folder.isEmpty())
        m_lastFolder = folder;
    return folder;
}

QString QtFileDialogs::saveAsFile(const QString &initialFileName)
{
    // The proposed name in the start folder: the dialog opens there with that name filled in.
    const QString file =
        QFileDialog::getSaveFileName(m_parent, QString(), QDir(startFolder()).filePath(initialFileName));
    if (!file.isEmpty())
        m_lastFolder = QFileInfo(file).absolutePath();
    return file;
}

} // namespace vellora
