#include "app/filedialogs.h"

#include <QDir>
#include <QFileDialog>

namespace vellora {

QString QtFileDialogs::pickFolder()
{
    return QFileDialog::getExistingDirectory(m_parent);
}

QString QtFileDialogs::saveAsFile(const QString &initialFileName)
{
    // A bare file name opens the dialog in the working directory with that name proposed.
    return QFileDialog::getSaveFileName(m_parent, QString(), QDir::current().filePath(initialFileName));
}

} // namespace vellora
