#pragma once

#include "download/failure.h"
#include "download/transfer.h"

namespace download {

// How the files of a folder download ended, counted as they end, and the folder's outcome from them.
// Not locked: its owner counts under its own lock.
class FolderTally {
public:
    void done(bool verified)
    {
        ++m_done;
        if (!verified)
            ++m_unverified;
    }
    void failed(const FailureCause &cause)
    {
        ++m_failed;
        if (cause.kind == OutcomeKind::Md5Mismatch)
            ++m_mismatched;
        if (m_failed == 1 || moreTelling(cause, m_worst))
            m_worst = cause;
    }
    qint64 doneCount() const { return m_done; }
    qint64 failedCount() const { return m_failed; }

    // The folder's outcome once every file has ended: the most telling failure when a file failed,
    // else done (with or without an MD5 for every file), or empty when it held no file.
    TransferOutcome outcome() const
    {
        TransferOutcome o;
        if (m_failed > 0)
            o = failedOutcome(m_worst, {});
        else if (m_done == 0)
            o.kind = OutcomeKind::Empty;
        else
            o.kind = m_unverified > 0 ? OutcomeKind::Unverified : OutcomeKind::Verified;
        return counted(o);
    }
    // `o` with the folder's counts.
    TransferOutcome counted(TransferOutcome o) const
    {
        o.folder = true;
        o.filesDone = m_done;
        o.filesUnverified = m_unverified;
        o.filesFailed = m_failed;
        o.filesMismatched = m_mismatched;
        return o;
    }

private:
    qint64 m_done = 0;
    qint64 m_unverified = 0;
    qint64 m_failed = 0;
    qint64 m_mismatched = 0;
    FailureCause m_worst;
};

} // namespace download
