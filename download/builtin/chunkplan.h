#pragma once

#include <QtGlobal>

namespace download {

// The ranges of the progress count. chunkSize sizes no request (the fetch's pieces are sized by
// LinkPacer, see README.md): it drives only the count "k/N" in the log view, where N ranges of chunkSize
// bytes run from where the run started (abortedFileSize, the partial file's complete prefix) to the
// blob's end and range k counts once the durable prefix has passed its end, and the command line's disk
// test (less room than chunkSize left when a write fails: the disk is full). Offsets are 64-bit.
constexpr qint64 chunkSize = 20971520;   // 20 MiB

struct ByteRange {
    qint64 start = 0;   // first byte
    qint64 end = 0;     // one past the last byte
    qint64 length() const { return end - start; }
};

// Number of ranges a run fetches: (blobSize + chunkSize - 1 - abortedFileSize) / chunkSize, rounded
// toward minus infinity, so it is 0 or negative when the partial file is not shorter than the blob.
inline qint64 numChunks(qint64 blobSize, qint64 abortedFileSize)
{
    const qint64 n = blobSize + chunkSize - 1 - abortedFileSize;
    qint64 q = n / chunkSize;
    if (n % chunkSize != 0 && n < 0)
        --q;
    return q;
}

// Range k (0 <= k < numChunks) of a run.
inline ByteRange chunkRange(qint64 k, qint64 blobSize, qint64 abortedFileSize)
{
    ByteRange r;
    r.start = k * chunkSize + abortedFileSize;
    r.end = qMin(r.start + chunkSize, blobSize);
    return r;
}

} // namespace download
