/*
 * Stacks cells in rows of one column and works out how tall each row is. Several cells may share a
 * row, so heights are computed per row first and the cells are placed afterwards. naturalHeights()
 * is the base for the size hints and for rowHeights(), which spreads a surplus or shortage over
 * the weighted rows. setGeometry() turns those heights into rectangles and fits each visible cell
 * into its own.
 */
#include "app/rowslayout.h"

#include <QWidget>
#include <QWidgetItem>

namespace vellora {

RowsLayout::RowsLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

RowsLayout::~RowsLayout()
{
    // QLayout leaves its items to the subclass to delete. Deleting a QWidgetItem leaves its widget
    // alone.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void RowsLayout::ensureRow(int row)
{
    // Rows skipped over are created too, with weight and minimum 0, so they take no height until
    // something is put in them. The row must not be negative.
    while (m_rows.size() <= row)
        m_rows.append(Row{});
}

void RowsLayout::addCell(int row, QWidget *widget, const QMargins &margins, Qt::Alignment alignment)
{
    addChildWidget(widget);
    ensureRow(row);
    m_cells.append(Cell{new QWidgetItem(widget), row, margins, alignment});
    invalidate();
}

void RowsLayout::addCell(int row, QLayout *layout, const QMargins &margins, Qt::Alignment alignment)
{
    addChildLayout(layout);
    ensureRow(row);
    m_cells.append(Cell{layout, row, margins, alignment});
    invalidate();
}

void RowsLayout::setRowWeight(int row, int weight)
{
    ensureRow(row);
    m_rows[row].weight = weight;
    invalidate();
}

void RowsLayout::setRowMinimumHeight(int row, int height)
{
    ensureRow(row);
    m_rows[row].minimum = height;
    invalidate();
}

bool RowsLayout::containsWidget(const QWidget *widget) const
{
    for (const Cell &c : m_cells)
        if (c.item->widget() == widget)
            return true;
    return false;
}

void RowsLayout::addItem(QLayoutItem *item)
{
    // The row count is the index of the next free row; its weight of 0 keeps it at its natural
    // height.
    const int row = m_rows.size();
    ensureRow(row);
    m_cells.append(Cell{item, row, QMargins(), {}});
}

QLayoutItem *RowsLayout::itemAt(int index) const
{
    return index >= 0 && index < m_cells.size() ? m_cells.at(index).item : nullptr;
}

QLayoutItem *RowsLayout::takeAt(int index)
{
    if (index < 0 || index >= m_cells.size())
        return nullptr;
    QLayoutItem *item = m_cells.takeAt(index).item;
    invalidate();
    return item;
}

int RowsLayout::count() const { return m_cells.size(); }

Qt::Orientations RowsLayout::expandingDirections() const { return Qt::Horizontal | Qt::Vertical; }

QList<int> RowsLayout::naturalHeights() const
{
    QList<int> heights;
    for (const Row &r : m_rows)
        heights.append(r.minimum);
    for (const Cell &c : m_cells) {
        // The item of a hidden widget normally counts as empty, so a row with only such cells
        // falls back to its minimum.
        if (c.item->isEmpty())
            continue;
        const int h = c.item->sizeHint().height() + c.margins.top() + c.margins.bottom();
        heights[c.row] = qMax(heights[c.row], h);
    }
    return heights;
}

QSize RowsLayout::sizeHint() const
{
    int height = 0;
    for (int h : naturalHeights())
        height += h;
    int width = 0;
    for (const Cell &c : m_cells)
        if (!c.item->isEmpty())
            width = qMax(width, c.item->sizeHint().width() + c.margins.left() + c.margins.right());
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize RowsLayout::minimumSize() const
{
    // Weighted rows can shrink to their minimum; the others keep their natural height.
    const QList<int> natural = naturalHeights();
    int height = 0;
    for (int i = 0; i < m_rows.size(); ++i)
        height += m_rows.at(i).weight > 0 ? m_rows.at(i).minimum : natural.at(i);
    const QMargins m = contentsMargins();
    // The width leaves the cells out, so wide content sets no lower limit on the layout's width.
    return QSize(m.left() + m.right(), height + m.top() + m.bottom());
}

QList<int> RowsLayout::rowHeights(int totalHeight) const
{
    QList<int> heights = naturalHeights();
    int total = 0;
    for (int h : heights)
        total += h;
    int rest = totalHeight - total;

    // Share `rest` (positive: growth, negative: shrinking) among the weighted rows that can still take
    // part; a row that reaches its minimum while shrinking drops out and the others take the remainder.
    QList<int> sharing;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).weight > 0)
            sharing.append(i);
    // Example: two rows of natural height 50, weight 1 each, minimums 0 and 45, totalHeight 60, so
    // rest is -40. The first pass asks 20 of each: row 0 goes to 30, row 1 stops at 45 and drops
    // out. rest is then -15, and the second pass takes it from row 0, giving 15 and 45.
    while (rest != 0 && !sharing.isEmpty()) {
        int weights = 0;
        for (int i : sharing)
            weights += m_rows.at(i).weight;
        int handed = 0;
        QList<int> stillSharing;
        for (int k = 0; k < sharing.size(); ++k) {
            const int i = sharing.at(k);
            // The last row takes what the integer shares leave over, so no pixel is lost.
            int share = k + 1 == sharing.size() ? rest - handed : rest * m_rows.at(i).weight / weights;
            if (heights[i] + share < m_rows.at(i).minimum)
                share = m_rows.at(i).minimum - heights[i];
            else if (rest < 0)
                stillSharing.append(i);
            // Matters only for a row whose minimum was set below 0: its height still stops at 0.
            if (heights[i] + share < 0)
                share = -heights[i];
            heights[i] += share;
            handed += share;
        }
        rest -= handed;
        // Growth is done in one pass, as the last row takes the remainder. When shrinking, a pass
        // that changes no height ends the loop, and the sum then stays above totalHeight.
        if (rest > 0 || handed == 0)
            break;
        sharing = stillSharing;
    }
    return heights;
}

void RowsLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<int> heights = rowHeights(area.height());
    QList<int> tops;
    int y = area.top();
    for (int h : heights) {
        tops.append(y);
        y += h;
    }
    for (const Cell &c : m_cells) {
        if (c.item->isEmpty())
            continue;
        const QRect cell = QRect(area.left(), tops.at(c.row), area.width(), heights.at(c.row))
                               .marginsRemoved(c.margins);
        const QSize hint = c.item->sizeHint();
        QRect target = cell;
        if (c.alignment & (Qt::AlignLeft | Qt::AlignRight)) {
            target.setWidth(qMin(hint.width(), cell.width()));
            if (c.alignment & Qt::AlignRight)
                target.moveRight(cell.right());
        }
        // Top alone keeps the full cell width; together with left or right, both width and height
        // are held to the size hint.
        if (c.alignment & Qt::AlignTop)
            target.setHeight(qMin(hint.height(), cell.height()));
        else if (c.alignment & (Qt::AlignLeft | Qt::AlignRight)) {
            // Anchored to a side: natural height, centred vertically in the row.
            target.setHeight(qMin(hint.height(), cell.height()));
            // In a cell 40 high, an item with a hint of 24 starts 8 below the cell's top.
            target.moveTop(cell.top() + (cell.height() - target.height()) / 2);
        }
        c.item->setGeometry(target);
    }
}

} // namespace vellora
