#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <QString>

namespace download {

// What a folder code's transfer will fetch into a destination: its files and their bytes.
struct FolderSize {
    qint64 files = 0;
    qint64 bytes = 0;
};

// Sizes a folder where a listing can tell; nothing when it cannot. It gives up (nothing) once `stop`
// says so.
using FolderSizer = std::function<std::optional<FolderSize>(const QString &folderCode, const QString &destination,
                                                            const std::function<bool()> &stop)>;

// The tool's status lines tell a folder's files but not its bytes, so where the tool's figures are not
// read (the window) the runner sizes the folder beside it with this; none is set by default.
void setAzcopyFolderSizer(FolderSizer sizer);

// One folder sized on a thread of its own while the tool runs. Ending it stops the sizing and waits
// for it (at most a page of the listing).
class FolderSizing {
public:
    // An empty sizer sizes nothing.
    FolderSizing(bool folder, const QString &folderCode, const QString &destination);
    ~FolderSizing();
    FolderSizing(const FolderSizing &) = delete;
    FolderSizing &operator=(const FolderSizing &) = delete;

    // The size, once, as soon as it is known.
    std::optional<FolderSize> take();

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::future<std::optional<FolderSize>> m_size;
};

} // namespace download
