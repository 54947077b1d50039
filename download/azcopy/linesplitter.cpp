/*
 * Turns arbitrary pieces of output into decoded lines: feed() carries the unfinished tail and a
 * closing CR over to its next call, and finish() hands out that tail and resets both.
 */
#include "download/azcopy/linesplitter.h"

namespace download {

QStringList LineSplitter::feed(const QByteArray &bytes)
{
    QStringList lines;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (m_afterCr && size > 0 && data[0] == '\n')
        start = 1;   // the LF of a CR LF that was cut between two pieces
    m_afterCr = false;

    qsizetype i = start;
    while (i < size) {
        const char c = data[i];
        if (c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        m_partial.append(data + start, i - start);
        lines.append(QString::fromUtf8(m_partial) + QLatin1Char('\n'));
        m_partial.clear();
        ++i;
        if (c == '\r') {
            // With "a\r" and then "\nb", the CR has already ended "a"; the flag makes the next
            // call skip the LF instead of delivering an empty line.
            if (i == size)
                m_afterCr = true;
            else if (data[i] == '\n')
                ++i;
        }
        start = i;
    }
    m_partial.append(data + start, size - start);
    return lines;
}

QString LineSplitter::finish()
{
    QString last = QString::fromUtf8(m_partial);
    m_partial.clear();
    m_afterCr = false;
    return last;
}

} // namespace download
