#pragma once
// The string grids of the bench's result windows: the procedures' row 0 (the
// headers) stands in the grid's header bar, so that it stays in view while
// the rows scroll; 20-pixel rows; the best row drawn in its own colour.

#include <QStyledItemDelegate>
#include <QTableWidget>
#include <string>
#include <vector>

namespace benchgrid {

using Rows = std::vector<std::vector<std::string>>;

// A grid with a header bar above its columns; `columnWidth` is the least
// width of a column.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int columns, int columnWidth);

// Shows `rows` (cp1252; row 0 the headers) when they differ from what the
// grid shows; grid row r shows row r + 1. Returns whether anything changed.
// Columns widen to their widest text.
bool ShowRows(QTableWidget* grid, const Rows& rows, int bestRow = 0);

// Draws the best row (the grid's "Tag" property, a row of the procedure's
// numbering, 0 none) in orange with its
// text 2, 4 pixels from the cell's corner, the other rows below the header in
// the grid's colour with the text at 2, 2.
class BestRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace benchgrid
