#pragma once

#include <QLabel>

namespace vellora {

// A framed label shown centred over the main window, above both screens, while the UI thread is busy.
class Notice : public QLabel {
public:
    Notice(const QString &text, QWidget *window);

    // Centres the notice over its window at its natural size, raises it, shows it and forces a redraw
    // of the window so that it is on screen before blocking work starts.
    void showCentred();
    // Hiding a notice that is not shown does nothing.
    void hideNotice() { hide(); }
};

} // namespace vellora
