#pragma once

#include <memory>
#include <QString>

class QLockFile;

namespace download {

// One folder download at a time into one destination folder, across every window and command of the
// program: two runs would take each other's files away file by file, and each would count the other's
// as failed. The claim is a lock file in the temporary folder named after the destination; the system
// frees it when its owner ends, also by a crash (the next claim then takes the stale lock over).
class FolderClaim {
public:
    explicit FolderClaim(const QString &destination);
    ~FolderClaim();
    FolderClaim(const FolderClaim &) = delete;
    FolderClaim &operator=(const FolderClaim &) = delete;

    // Another running download holds the folder. A lock file that cannot be made at all (no writable
    // temporary folder) stops no download: the claim is then simply not held.
    bool taken() const { return m_taken; }
    void release();

    static QString takenMessage(const QString &destination);

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_owned = false;
    bool m_taken = false;
};

} // namespace download
