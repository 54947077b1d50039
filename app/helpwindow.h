#pragma once

#include <QWidget>

#include "settings/settings.h"

class QPushButton;
class QScrollBar;
class QTextEdit;

namespace vellora {

// One help window: the instructions and troubleshooting for a mode, with lines 1 and 10 in bold, in a
// read-only text area of 80 x 24 characters with its scrollbar, and a Close button that destroys this
// window only. Belongs to `owner` (stays with it) but is not modal.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    HelpWindow(const QString &mode, const Settings &settings, QWidget *owner);

    QTextEdit *textArea() const { return m_helpLabel; }
    QScrollBar *scrollBar() const { return m_scroll; }
    QPushButton *closeButton() const { return m_closeButton; }

private:
    QTextEdit *m_helpLabel;
    QScrollBar *m_scroll;
    QPushButton *m_closeButton;
};

} // namespace vellora
