#pragma once

#include <QtGlobal>

namespace download {

// Range arithmetic of the chunked downloader. A run fetches the blob from the partial file's length
// (abortedFileSize) to its end in ranges of chunkSize bytes; offsets are 64-bit throughout.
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
