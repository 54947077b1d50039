/*
 * Reads a process's running byte counter from the system and reports its growth since a first
 * look, with -1 for a failed reading.
 */
#include "download/azcopy/childreads.h"

#include <QByteArray>
#include <QFile>

namespace download {

qint64 bytesReadByProcess(qint64 pid)
{
#if defined(Q_OS_LINUX)
    if (pid <= 0)
        return -1;
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key("rchar:");
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const qint64 bytes = line.mid(key.size()).trimmed().toLongLong(&ok);
        return ok ? bytes : -1;
    }
    return -1;
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

ToolReads::ToolReads(qint64 pid) : m_pid(pid), m_first(bytesReadByProcess(pid)) {}

qint64 ToolReads::sinceStart() const
{
    // A failed first look leaves no base to subtract, so the answer stays -1; with 5000 first and
    // 12000 now it is 7000.
    const qint64 now = m_first < 0 ? -1 : bytesReadByProcess(m_pid);
    return now < 0 ? -1 : now - m_first;
}

} // namespace download
