/*
 * Shows text rows as a 13-column grid and exports it as HTML. The constructor sets fixed widths,
 * hidden headers and a delegate that sends every cell's painting to AdvColumnGrid1DrawCell, then
 * calls ClearGrid. InsertStringaCsv fills one row per call and grows the grid by one row, so rows
 * are added one after another. Row 0 is the title row; any later row whose first cell is not
 * exactly one blank, including an empty or missing one, is an object row. HtmlRows and the painter
 * both follow that split; the button writes HtmlRows to a chosen file.
 */
#include "parameters/save_extended_window.h"

#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "parameters/exports.h"
#include "parameters/extended_exports.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace {

// Widths by column index; the array must keep kColumns entries.
constexpr int kSaveExtColumnWidths[TFSaveExtended::kColumns] = {55, 50, 19, 85, 79, 30, 30, 266, 40, 38, 38, 161, 64};
constexpr int kSaveExtRowHeight = 21;
// Painted fills only; the HTML export uses its own colours.
const QColor kSaveExtTitleColour(200, 208, 212);
const QColor kSaveExtObjectColour(182, 226, 8);

// The grid's cells are painted by the window's own rule.
class SaveExtendedCellPainter : public QStyledItemDelegate {
 public:
  explicit SaveExtendedCellPainter(const TFSaveExtended* window) : QStyledItemDelegate(nullptr), window_(window) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base painting is never called, so selection, focus and item colours are not drawn; only
    // the window's rule is.
    window_->AdvColumnGrid1DrawCell(painter, option.rect, index.row(), index.column());
  }

 private:
  const TFSaveExtended* window_;
};

// Only the cell text is escaped; the tags pass as given.
std::string SaveExtHtmlCell(const std::string& open, const std::string& text, const std::string& close) {
  return open + HtmlEscape(text) + close;
}

}  // namespace

TFSaveExtended::TFSaveExtended(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FSaveExtended");
  setWindowTitle("FSaveExtended");
  resize(1205, 640);

  AdvColumnGrid1 = new QTableWidget(this);
  AdvColumnGrid1->setObjectName("AdvColumnGrid1");
  AdvColumnGrid1->setColumnCount(kColumns);
  AdvColumnGrid1->horizontalHeader()->hide();
  AdvColumnGrid1->verticalHeader()->hide();
  AdvColumnGrid1->verticalHeader()->setDefaultSectionSize(kSaveExtRowHeight);
  for (int c = 0; c < kColumns; ++c) AdvColumnGrid1->setColumnWidth(c, kSaveExtColumnWidths[c]);
  // Rows and columns may be edited and moved.
  AdvColumnGrid1->horizontalHeader()->setSectionsMovable(true);
  AdvColumnGrid1->verticalHeader()->setSectionsMovable(true);
  AdvColumnGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  // Made without a parent and then given to the grid, which owns and deletes it.
  auto* cellPainter = new SaveExtendedCellPainter(this);
  cellPainter->setParent(AdvColumnGrid1);
  AdvColumnGrid1->setItemDelegate(cellPainter);

  Bsavehtml = new QPushButton("SAVE HTML", this);
  Bsavehtml->setObjectName("Bsavehtml");
  connect(Bsavehtml, &QPushButton::clicked, this, [this] { BsaveHtmlclick(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AdvColumnGrid1, 1);
  layout->addWidget(Bsavehtml, 0, Qt::AlignLeft);
  ClearGrid();
}

void TFSaveExtended::ClearGrid() {
  // clearContents keeps the row count, so setRowCount must follow to drop the rows beyond two.
  AdvColumnGrid1->clearContents();
  AdvColumnGrid1->setRowCount(2);
}

std::string TFSaveExtended::CellText(int row, int column) const {
  const QTableWidgetItem* item = AdvColumnGrid1->item(row, column);
  return item ? ui::FromQString(item->text()) : std::string();
}

bool TFSaveExtended::ObjectRow(int row) const { return row > 0 && CellText(row, 0) != " "; }

void TFSaveExtended::InsertStringaCsv(const std::string& text, int row, int column) {
  if (row >= 0 && row < AdvColumnGrid1->rowCount()) {
    std::string rest = text;
    // Example: "Name;12;ok" in column 0 sets columns 0, 1 and 2; fields past column 12 are
    // dropped, and a trailing ";" leaves nothing more to place.
    while (rest.size() > 1 && column < kColumns) {
      const std::size_t end = rest.find(';');
      if (end == std::string::npos) {
        AdvColumnGrid1->setItem(row, column, new QTableWidgetItem(ui::ToQString(rest)));
        break;
      }
      AdvColumnGrid1->setItem(row, column++, new QTableWidgetItem(ui::ToQString(rest.substr(0, end))));
      rest.erase(0, end + 1);
    }
  }
  // Runs even when row is out of range, so every call adds exactly one row.
  AdvColumnGrid1->setRowCount(AdvColumnGrid1->rowCount() + 1);
}

std::vector<std::string> TFSaveExtended::HtmlRows() const {
  // One string per piece: the table opening, then "<tr>", 13 cells and "</tr>" per row, then the
  // closing; two rows give 32 strings.
  std::vector<std::string> rows{"<table border='1' cellspacing='0' cellpadding='0' Width='100%'>"};
  // item() takes logical indexes, so moved rows and columns are exported in their original order.
  for (int r = 0; r < AdvColumnGrid1->rowCount(); ++r) {
    rows.emplace_back("<tr>");
    for (int c = 0; c < kColumns; ++c) {
      const std::string text = CellText(r, c);
      if (r == 0)
        rows.push_back(SaveExtHtmlCell("<td nowrap align='center' BGCOLOR='#D4D0C8'><Font Color='#000000'><B>", text,
                                "</B></Font></td>"));
      else if (ObjectRow(r))
        rows.push_back(SaveExtHtmlCell("<td nowrap align='center' BGCOLOR='#F8E2B6'><Font Color='#000000'><B>", text,
                                "</B></Font></td>"));
      else
        rows.push_back(SaveExtHtmlCell("<td nowrap align='center'><Font Color='#000000'><br>", text, "</Font></td>"));
    }
    rows.emplace_back("</tr>");
  }
  rows.emplace_back("</table><p>");
  return rows;
}

void TFSaveExtended::BsaveHtmlclick() {
  const auto path = ui::AskSaveFile("", "html|*.html", "html");
  // A cancelled save dialog writes nothing and shows nothing.
  if (!path) return;
  const ExportWriteResult result = WriteExportRows(*path, HtmlRows());
  if (!result.ok)
    ui::MessageDlg("The file " + path->string() + " could not be written: " + result.error, ui::MsgIcon::Error, ui::Ok);
}

void TFSaveExtended::AdvColumnGrid1DrawCell(QPainter* painter, const QRect& rect, int row, int column) const {
  const bool object = ObjectRow(row);
  // save and restore keep the pen and fill from reaching the next cell drawn with the same
  // painter.
  painter->save();
  painter->fillRect(rect, row == 0 ? kSaveExtTitleColour : object ? kSaveExtObjectColour : QColor(Qt::white));
  painter->setPen(Qt::black);
  if (object) painter->drawLine(rect.topLeft(), rect.topRight());
  // The text starts 2 pixels in from the left and top edges, below the object row's top line.
  const QRect textRect = rect.adjusted(2, 2, 0, 0);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop, ui::ToQString(CellText(row, column)));
  painter->restore();
}
