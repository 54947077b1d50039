#pragma once

#include <QLayout>
#include <QList>
#include <QMargins>

namespace vellora {

// A one-column grid in the manner of a classic Tk grid: every row asks for the natural height of its
// tallest cell (margins included) but at least its minimum; height beyond the total goes to the rows
// with weight, each getting an equal share per unit of weight on top of its natural height; when the
// height falls short, the weighted rows give it up in the same proportion, never below their minimum.
// A cell fills its row (less its margins) unless it is aligned left, right or top, then it keeps its
// natural size on that side.
class RowsLayout : public QLayout {
public:
    explicit RowsLayout(QWidget *parent = nullptr);
    ~RowsLayout() override;

    void addCell(int row, QWidget *widget, const QMargins &margins, Qt::Alignment alignment = {});
    void addCell(int row, QLayout *layout, const QMargins &margins, Qt::Alignment alignment = {});
    void setRowWeight(int row, int weight);
    void setRowMinimumHeight(int row, int height);
    bool containsWidget(const QWidget *widget) const;

    // Heights the rows get for the given total height (exposed for tests).
    QList<int> rowHeights(int totalHeight) const;

    void addItem(QLayoutItem *item) override;   // goes into a new row, filling it
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override;

private:
    struct Cell {
        QLayoutItem *item;
        int row;
        QMargins margins;
        Qt::Alignment alignment;
    };
    struct Row {
        int weight = 0;
        int minimum = 0;
    };
    void ensureRow(int row);
    QList<int> naturalHeights() const;

    QList<Cell> m_cells;
    QList<Row> m_rows;
};

} // namespace vellora
