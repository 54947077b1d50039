#pragma once

#include <cstdint>
#include <functional>
#include <QString>

#include "download/downloadflags.h"
#include "download/downloadview.h"

namespace download {

// The button and flag steps of one chunked transfer (a single file or a whole folder), taken on its
// worker thread. Buttons and flags are changed only while holding the flags' control lock and only
// while this transfer is the newest one, so an older worker never touches a newer transfer's controls.
class ChunkedControls {
public:
    ChunkedControls(DownloadView &view, DownloadFlags &flags) : m_view(view), m_flags(flags) {}

    // Makes this the newest transfer and runs show() with the controls held; a Pause pressed since the
    // request announced it stays set. Forgets an earlier chunked transfer's pause (see
    // abortPausedChunkedTransfer).
    void begin(const std::function<void()> &show = {});

    // Runs change() with the controls held if this is still the newest transfer; returns whether it ran.
    bool change(const std::function<void()> &change);

    // Pause and Abort shown (Pause usable), as a transfer shows them when it starts fetching.
    void showRunning();

    enum class Next {
        Go,      // go on fetching
        Pause,   // the pause flag is set: stop now (then call stopForPause)
        Leave,   // the program is closing, or a newer transfer began: stop without touching the buttons
    };
    // Read while a transfer fetches: every FetchTuning::stopCheckMs and whenever the durable prefix grows.
    // Safe from any thread of the transfer.
    Next poll();

    // The stop for a pause or an abort: the stop text, the pause flag cleared, Pause hidden and usable,
    // rememberedDestination remembered; then Resume shown, or after an Abort the abort flag cleared,
    // Abort hidden and Download Now enabled. True when it was an abort.
    bool stopForPause(const QString &rememberedDestination);

    // The end of a transfer that did not stop for a pause: Pause and Abort hidden, Pause usable,
    // Download Now enabled.
    void restore();

    // True when the program is closing: the transfer ends at once without touching the screen.
    static bool leaving();

private:
    DownloadView &m_view;
    DownloadFlags &m_flags;
    std::uint64_t m_generation = 0;
};

// The text appended when a chunked transfer stops for a pause or an abort.
QString pausedText();

// For the Abort handler (UI thread), after its own steps. A chunked transfer that stopped for a pause
// leaves Abort shown with no worker running to honour it. When that is the state (no newer transfer has
// begun and the paused destination is still remembered), this finishes the abort itself: the pause and
// abort flags are cleared, the remembered destination is forgotten, Pause, Resume and Abort are hidden,
// Pause is usable again and Download Now is enabled; the partial files stay for a later run. Returns
// true when it did so, false (and changes nothing) otherwise.
bool abortPausedChunkedTransfer(DownloadView &view, DownloadFlags &flags);

} // namespace download
