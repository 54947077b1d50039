#pragma once

#include <QHash>
#include <QList>
#include <QMargins>

#include "download/downloadview.h"

class QBoxLayout;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace vellora {

// The row of buttons under the entry: "Download Now" first, then the Pause, Resume and Abort buttons
// in the order in which they were shown. Showing a shown button leaves it where it stands; hiding takes
// it out of the row (closing the gap) without touching its enabled state; showing it again appends it
// at the end. Placement::Default puts a button on its own line below the row, centred.
class ButtonRow {
public:
    // `row` receives the row's buttons, `below` the ones shown with Placement::Default. Both belong to
    // the frame that parents the buttons.
    ButtonRow(QHBoxLayout *row, QVBoxLayout *below);

    // Puts the first button (Download Now) into the row: 10 px above and below, none at the sides.
    void addLeading(QPushButton *button);

    void show(QPushButton *button, download::Placement placement = download::Placement::Row);
    void hide(QPushButton *button);
    bool isShown(QPushButton *button) const { return m_cells.contains(button); }
    // Shown buttons of the row, left to right, then those below it.
    QList<QPushButton *> order() const;

private:
    void place(QPushButton *button, QBoxLayout *into, const QMargins &margins, Qt::Alignment alignment);

    QHBoxLayout *m_row;
    QVBoxLayout *m_below;
    QHash<QPushButton *, QLayout *> m_cells;   // the margin box each shown button sits in
};

} // namespace vellora
