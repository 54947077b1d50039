/*
 * Runs the installed folder sizer on a thread of its own, so that polling take() does not wait for
 * the listing.
 */
#include "download/azcopy/foldersizing.h"

#include <mutex>

namespace download {

namespace {

std::mutex g_mutex;
FolderSizer g_sizer;

FolderSizer currentSizer()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sizer;
}

} // namespace

void setAzcopyFolderSizer(FolderSizer sizer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sizer = std::move(sizer);
}

FolderSizing::FolderSizing(bool folder, const QString &folderCode, const QString &destination)
{
    const FolderSizer sizer = folder ? currentSizer() : FolderSizer();
    if (!sizer)
        return;
    m_size = std::async(std::launch::async, [sizer, folderCode, destination, stop = m_stop] {
        return sizer(folderCode, destination, [stop] { return stop->load(); });
    });
}

FolderSizing::~FolderSizing()
{
    *m_stop = true;
    // The wait lasts until the sizer returns, which the flag set above asks it to do, so its
    // thread does not outlive this object.
    if (m_size.valid())
        m_size.wait();
}

std::optional<FolderSize> FolderSizing::take()
{
    // get() empties the future, so the size is handed out once and later calls return nothing.
    if (!m_size.valid() || m_size.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return m_size.get();
}

} // namespace download
