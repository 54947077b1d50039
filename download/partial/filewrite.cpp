#include "download/partial/filewrite.h"

namespace download {

bool writeAll(QFileDevice &file, const QByteArray &data, QString *error)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done == data.size() && file.flush())
        return true;
    QString reason = file.errorString();
    if (file.error() == QFileDevice::NoError)
        reason = QStringLiteral("only %1 of %2 bytes could be written").arg(done).arg(data.size());
    *error = QStringLiteral("could not write to %1: %2").arg(file.fileName(), reason);
    return false;
}

} // namespace download
