#pragma once

#include <memory>
#include <QString>
#include <QStringList>

class QLockFile;

namespace download {

// One transfer tool at a time into one destination, across every window of the program: two tools
// writing the same files would spoil each other's work. The claim is a lock file in the temporary
// folder named after the destination; the system frees it when its owner ends, also by a crash (the
// lock then names a process that no longer runs, and the next claim takes it over). Beside the lock, a
// held claim notes its destination, so that a run can tell which folders other running tools write in.
class ToolClaim {
public:
    explicit ToolClaim(const QString &destination);
    ~ToolClaim();
    ToolClaim(const ToolClaim &) = delete;
    ToolClaim &operator=(const ToolClaim &) = delete;

    // Another running transfer holds the destination. A lock file that cannot be made at all (no
    // writable temporary folder) stops no transfer: the claim is then simply not held.
    bool taken() const { return m_taken; }
    void release();

    // The destinations (absolute, cleaned) that other running transfers of this program hold, in any
    // process on this machine; this claim's own is not among them.
    QStringList othersRunning() const;

    // What the user is told when the destination is taken.
    static QString takenMessage(const QString &destination);

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_lockPath;
    bool m_owned = false;
    bool m_taken = false;
};

} // namespace download
