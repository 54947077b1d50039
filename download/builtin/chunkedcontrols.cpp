#include "download/builtin/chunkedcontrols.h"

#include <map>
#include <mutex>

#include "download/transfers.h"

namespace download {

namespace {

// The transfer generation at which a chunked transfer stopped for a pause, per set of flags (the
// program has one; tests make several).
std::mutex g_pausedMutex;
std::map<const DownloadFlags *, std::uint64_t> g_paused;

void markPaused(const DownloadFlags &flags, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(g_pausedMutex);
    g_paused[&flags] = generation;
}

void forgetPaused(const DownloadFlags &flags)
{
    std::lock_guard<std::mutex> lock(g_pausedMutex);
    g_paused.erase(&flags);
}

bool isPaused(const DownloadFlags &flags)
{
    std::lock_guard<std::mutex> lock(g_pausedMutex);
    const auto it = g_paused.find(&flags);
    return it != g_paused.end() && flags.isNewestTransfer(it->second);
}

} // namespace

QString pausedText()
{
    return QStringLiteral("\nDOWNLOAD PAUSED\nPress Resume to resume download, or will automatically resume on "
                          "re-download of file");
}

void ChunkedControls::begin(const std::function<void()> &show)
{
    forgetPaused(m_flags);
    auto controls = m_flags.lockControls();
    m_generation = m_flags.beginTransfer();
    if (show)
        show();
}

bool ChunkedControls::change(const std::function<void()> &change)
{
    auto controls = m_flags.lockControls();
    if (!m_flags.isNewestTransfer(m_generation))
        return false;
    change();
    return true;
}

void ChunkedControls::showRunning()
{
    change([this] {
        m_view.setButtonEnabled(Button::Pause, true);
        m_view.showButton(Button::Pause);
        m_view.showButton(Button::Abort);
    });
}

ChunkedControls::Next ChunkedControls::poll()
{
    if (leaving())
        return Next::Leave;
    auto controls = m_flags.lockControls();
    if (!m_flags.isNewestTransfer(m_generation))
        return Next::Leave;
    return m_flags.global_pause.load() == 1 ? Next::Pause : Next::Go;
}

bool ChunkedControls::stopForPause(const QString &rememberedDestination)
{
    bool aborted = false;
    change([&] {
        m_view.appendLog(pausedText());
        m_flags.global_pause = 0;
        m_view.hideButton(Button::Pause);
        m_view.setButtonEnabled(Button::Pause, true);
        m_flags.setSaveDirectoryResume(rememberedDestination);
        // Marked before the abort flag is read: an Abort pressed from here on either is seen below or
        // finds the mark and finishes itself (abortPausedChunkedTransfer).
        markPaused(m_flags, m_generation);
        if (m_flags.global_abort.load() == 0) {
            m_view.showButton(Button::Resume, Placement::Default);
            // An Abort handled while Resume was being shown has finished the abort already.
            if (!isPaused(m_flags))
                m_view.hideButton(Button::Resume);
        } else {
            aborted = true;
            forgetPaused(m_flags);
            m_flags.global_abort = 0;
            m_view.hideButton(Button::Abort);
            m_view.setButtonEnabled(Button::Download, true);
        }
    });
    return aborted;
}

void ChunkedControls::restore()
{
    change([this] {
        m_view.hideButton(Button::Pause);
        m_view.hideButton(Button::Abort);
        m_view.setButtonEnabled(Button::Pause, true);
        m_view.setButtonEnabled(Button::Download, true);
    });
}

bool ChunkedControls::leaving()
{
    return stopRequested();
}

bool abortPausedChunkedTransfer(DownloadView &view, DownloadFlags &flags)
{
    {
        std::lock_guard<std::mutex> lock(g_pausedMutex);
        const auto it = g_paused.find(&flags);
        if (it == g_paused.end() || !flags.isNewestTransfer(it->second))
            return false;
        // Resume has taken the destination and is starting a new run, which will honour the abort.
        if (flags.takeSaveDirectoryResume().isEmpty())
            return false;
        g_paused.erase(it);
    }
    flags.global_pause = 0;
    flags.global_abort = 0;
    view.hideButton(Button::Pause);
    view.hideButton(Button::Resume);
    view.hideButton(Button::Abort);
    view.setButtonEnabled(Button::Pause, true);
    view.setButtonEnabled(Button::Download, true);
    return true;
}

} // namespace download
