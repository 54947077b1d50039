/*
 * Gives each shown button a small layout of its own, its cell, which carries the margins. The hash
 * from button to cell decides what counts as shown, while the order is read back from the two
 * boxes.
 */
#include "app/buttonrow.h"

#include <QBoxLayout>
#include <QPushButton>

namespace vellora {

ButtonRow::ButtonRow(QHBoxLayout *row, QVBoxLayout *below) : m_row(row), m_below(below)
{
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_row->addStretch(1);   // keeps the row anchored to the left
    m_below->setContentsMargins(0, 0, 0, 0);
    m_below->setSpacing(0);
}

void ButtonRow::place(QPushButton *button, QBoxLayout *into, const QMargins &margins, Qt::Alignment alignment)
{
    auto *cell = new QHBoxLayout;
    cell->setContentsMargins(margins);
    cell->setSpacing(0);
    cell->addWidget(button, 0, alignment);
    // The stretch stays last: with only the stretch the count is 1 and the cell goes in at 0, the
    // next at 1.
    if (into == m_row)
        m_row->insertLayout(m_row->count() - 1, cell);   // before the trailing stretch
    else
        into->addLayout(cell);
    m_cells.insert(button, cell);
    button->show();
}

void ButtonRow::addLeading(QPushButton *button)
{
    place(button, m_row, QMargins(0, 10, 0, 10), Qt::AlignLeft | Qt::AlignVCenter);
}

void ButtonRow::show(QPushButton *button, download::Placement placement)
{
    if (isShown(button))
        return;
    if (placement == download::Placement::Default)
        place(button, m_below, QMargins(), Qt::AlignHCenter | Qt::AlignTop);
    else
        place(button, m_row, QMargins(10, 10, 10, 10), Qt::AlignLeft | Qt::AlignVCenter);
}

void ButtonRow::hide(QPushButton *button)
{
    QLayout *cell = m_cells.take(button);
    // A button that is not shown has no entry, so hiding it twice does nothing.
    if (!cell)
        return;
    button->hide();
    cell->removeWidget(button);
    // The cell leaves its box before it is deleted; the button itself lives on with its parent
    // widget.
    if (QLayout *owner = qobject_cast<QLayout *>(cell->parent()))
        owner->removeItem(cell);
    delete cell;
}

QList<QPushButton *> ButtonRow::order() const
{
    QList<QPushButton *> shown;
    for (QBoxLayout *box : {static_cast<QBoxLayout *>(m_row), static_cast<QBoxLayout *>(m_below)}) {
        for (int i = 0; i < box->count(); ++i) {
            QLayout *cell = box->itemAt(i)->layout();
            // The stretch is an item without a layout and is skipped here.
            if (!cell || cell->count() == 0)
                continue;
            if (auto *b = qobject_cast<QPushButton *>(cell->itemAt(0)->widget()))
                shown.append(b);
        }
    }
    return shown;
}

} // namespace vellora
