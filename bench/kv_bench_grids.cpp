/*
 * Builds the bench's read-only result grids and fills them from string rows, redrawing only what
 * differs. MakeGrid keeps the least column width and the best row in the grid's "MinColumnWidth"
 * and "Tag" properties and installs a BestRowDelegate parented to the grid. ShowRows updates Tag,
 * headers, row count and cells, and widens columns only after a change. The delegate reads Tag
 * back from its parent grid each time it paints a cell.
 */
#include "bench/kv_bench_grids.h"

#include <QHeaderView>
#include <QPainter>
#include <algorithm>

#include "platform/ui/cp1252.h"

namespace benchgrid {

namespace {

constexpr int kRowHeight = 20;

}  // namespace

// The grid starts with no rows and Tag 0, which means no best row. The delegate finds this grid
// again through parent() when it paints.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int columns, int columnWidth) {
  auto* grid = new QTableWidget(0, columns, parent);
  grid->setObjectName(name);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
  grid->horizontalHeader()->setDefaultSectionSize(columnWidth);
  grid->setProperty("MinColumnWidth", columnWidth);
  grid->setProperty("Tag", 0);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setItemDelegate(new BestRowDelegate(grid));
  return grid;
}

bool ShowRows(QTableWidget* grid, const Rows& rows, int bestRow) {
  // A new best row counts as a change, so the grid repaints in the new colour even when no text
  // differs.
  bool changed = grid->property("Tag").toInt() != bestRow;
  grid->setProperty("Tag", bestRow);
  QStringList headers;
  if (!rows.empty())
    for (const std::string& header : rows[0]) headers << ui::ToQString(header);
  // Only as many headers as the grid has columns are set; extra header strings are ignored, and
  // columns past the last header keep theirs.
  for (int c = 0; c < grid->columnCount() && c < headers.size(); ++c) {
    QTableWidgetItem* header = grid->horizontalHeaderItem(c);
    if (!header || header->text() != headers[c]) {
      grid->setHorizontalHeaderItem(c, new QTableWidgetItem(headers[c]));
      changed = true;
    }
  }
  // Row 0 holds the headers, so 5 rows give 4 grid rows, and an empty Rows gives 0 rather than -1.
  const int count = std::max(0, static_cast<int>(rows.size()) - 1);
  // Read before setRowCount: with 3 rows shown and 4 now counted, grew is true and the new last
  // row is scrolled to below.
  const bool grew = grid->rowCount() < count;
  if (grid->rowCount() != count) {
    grid->setRowCount(count);
    changed = true;
  }
  for (int r = 0; r < count; ++r) {
    const std::vector<std::string>& row = rows[static_cast<std::size_t>(r) + 1];
    for (int c = 0; c < grid->columnCount(); ++c) {
      // A row shorter than the grid shows empty text in its missing columns.
      const QString text = c < static_cast<int>(row.size()) ? ui::ToQString(row[static_cast<std::size_t>(c)]) : QString();
      QTableWidgetItem* item = grid->item(r, c);
      if (!item) {
        grid->setItem(r, c, new QTableWidgetItem(text));
        changed = true;
      } else if (item->text() != text) {
        item->setText(text);
        changed = true;
      }
    }
  }
  if (changed) {
    const int least = grid->property("MinColumnWidth").toInt();
    const QFontMetrics metrics(grid->font());
    for (int c = 0; c < grid->columnCount(); ++c) {
      // Example: least width 72 and a header 50 pixels wide give max(72, 66) = 72; a cell text 70
      // wide then gives 82. Columns only ever widen, never shrink.
      int width = std::max(least, c < headers.size() ? metrics.horizontalAdvance(headers[c]) + 16 : 0);
      for (int r = 0; r < grid->rowCount(); ++r)
        if (const QTableWidgetItem* item = grid->item(r, c))
          width = std::max(width, metrics.horizontalAdvance(item->text()) + 12);
      if (grid->columnWidth(c) < width) grid->setColumnWidth(c, width);
    }
    grid->viewport()->update();
  }
  // New rows scroll into view, as the procedures add them at the end.
  if (grew && count > 0) grid->scrollToItem(grid->item(count - 1, 0));
  return changed;
}

void BestRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* grid = qobject_cast<const QTableWidget*>(parent());
  const int best = grid ? grid->property("Tag").toInt() : 0;
  // Tag uses the procedure's numbering, where row 1 is the first data row, so Tag 3 colours grid
  // row 2.
  const bool isBest = best != 0 && index.row() + 1 == best;
  painter->save();
  painter->fillRect(option.rect, isBest ? QColor(255, 145, 91) : option.palette.base().color());
  painter->setPen(option.palette.text().color());
  // Only the top edge moves with the best row: 4 pixels down instead of 2.
  const QRect text = option.rect.adjusted(2, isBest ? 4 : 2, 0, 0);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, index.data().toString());
  painter->restore();
}

}  // namespace benchgrid
