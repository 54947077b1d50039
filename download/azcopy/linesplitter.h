#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace download {

// Cuts a child process's output, which arrives in arbitrary pieces, into lines of UTF-8 text.
// A line ends at LF, at CR LF or at a lone CR, also when the CR and the LF arrive in different pieces.
// Every finished line is delivered with a single "\n" at its end, whatever its ending was. Bytes that
// are not valid UTF-8 become U+FFFD; no line is ever dropped. Line ends are plain ASCII bytes, which never
// occur inside a multi-byte UTF-8 sequence, so the bytes are cut first and each whole line is decoded:
// a character split across two pieces is decoded whole.
class LineSplitter {
public:
    // The lines that this piece finishes, in order.
    QStringList feed(const QByteArray &bytes);
    // At the end of the output: the last line if it had no ending (delivered without "\n"), else "".
    QString finish();

private:
    QByteArray m_partial;      // bytes of the line not yet ended
    bool m_afterCr = false;    // the last byte seen was a CR, so an LF right after it ends nothing
};

} // namespace download
