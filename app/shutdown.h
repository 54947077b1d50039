#pragma once

namespace vellora {

class ScreenView;

// After the main window has closed: asks every running transfer to stop and waits for the workers,
// processing events so that the screen calls they are blocked in still run, for at most `limitMs`.
// Returns the number of transfers still running when it gave up (0 when all ended).
int stopTransfersAndWait(ScreenView &view, int limitMs);

} // namespace vellora
