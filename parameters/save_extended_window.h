#pragma once
// The grid window of "Save PAR EXT": the rows of the extended parameter list
// as a column grid (title row on top, object rows marked), which it can save
// again as an HTML table. User-interface thread only.

#include <QWidget>
#include <string>
#include <vector>

class QPainter;
class QPushButton;
class QRect;
class QTableWidget;

class TFSaveExtended : public QWidget {
 public:
  explicit TFSaveExtended(QWidget* parent = nullptr);

  // Back to the title row and one empty row.
  void ClearGrid();
  // Splits `text` at ";" into the cells of `row` from `column` on, while
  // more than one character is left; then adds one row to the grid.
  void InsertStringaCsv(const std::string& text, int row, int column);
  void BsaveHtmlclick();
  // The rows of the HTML table the grid gives.
  std::vector<std::string> HtmlRows() const;
  // Paints one cell: the title row, object rows (first cell not a single
  // blank, with a line along the top) and the other rows.
  void AdvColumnGrid1DrawCell(QPainter* painter, const QRect& rect, int row, int column) const;

  // The cell's text (cp1252), "" for an empty cell.
  std::string CellText(int row, int column) const;
  bool ObjectRow(int row) const;

  static constexpr int kColumns = 13;

  QTableWidget* AdvColumnGrid1;
  QPushButton* Bsavehtml;
};

inline TFSaveExtended* FSaveExtended = nullptr;
