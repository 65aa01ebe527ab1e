/*
 * Window listing the saved points of the DUT and BACK controllers in two editable tables. It owns
 * a bench::BenchPoints; InitData and AddPointDataFile change it and then call ShowPoints, which
 * copies its grids into the tables while showing_ is set. Because showing_ is set, the cellChanged
 * signals that the copying raises are ignored. Edits typed by the user go back into the points
 * through CellEdited, so Save writes the edited values.
 */
#include "bench/kv_bench_points_form.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <string>

#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace {

// Unlike the benchgrid grids, these keep the default edit triggers and delegate, so cells can be
// edited, and header sections can be dragged.
QTableWidget* PointGrid(QWidget* parent, const char* name) {
  auto* grid = new QTableWidget(0, bench::kPointColumns, parent);
  grid->setObjectName(name);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setSectionsMovable(true);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->horizontalHeader()->setDefaultSectionSize(60);
  return grid;
}

}  // namespace

TFKvBenchViewPoint::TFKvBenchViewPoint(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FKvBenchViewPoint");
  setWindowTitle("KvBenchViewPoint");
  GridDut = PointGrid(this, "GridDut");
  GridBack = PointGrid(this, "GridBack");
  auto* bottom = new QWidget(this);
  bottom->setObjectName("PanelBottom");
  BitBtn1 = new QPushButton("Close", bottom);
  BitBtn1->setObjectName("BitBtn1");
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->addStretch(1);
  bottomRow->addWidget(BitBtn1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GridDut, 1);
  layout->addWidget(GridBack, 1);
  layout->addWidget(bottom);
  connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
  // Connected before InitData fills the tables; showing_ keeps that first fill from being written
  // back.
  for (QTableWidget* grid : {GridDut, GridBack})
    connect(grid, &QTableWidget::cellChanged, this, [this, grid](int row, int column) { CellEdited(grid, row, column); });
  // Headers stand before the bench binds its objects.
  InitData(bench::BenchBus());
  // Wide enough for the twenty columns.
  int width = 2 * GridDut->frameWidth() + GridDut->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < bench::kPointColumns; ++c) width += GridDut->columnWidth(c);
  const QMargins margins = layout->contentsMargins();
  resize(width + margins.left() + margins.right(), 560);
}

void TFKvBenchViewPoint::InitData(const bench::BenchBus& bus) {
  points_.InitData(bus);
  ShowPoints();
  // Each column as wide as its header, plus 5 (and the header's margins).
  const QFontMetrics metrics(font());
  // Runs after ShowPoints has put a header item in every column.
  for (QTableWidget* grid : {GridDut, GridBack})
    for (int c = 0; c < bench::kPointColumns; ++c)
      grid->setColumnWidth(c, metrics.horizontalAdvance(grid->horizontalHeaderItem(c)->text()) + 5 + 12);
}

void TFKvBenchViewPoint::AddPointDataFile(const bench::BenchBus& bus) {
  points_.AddPointDataFile(bus);
  ShowPoints();
}

void TFKvBenchViewPoint::ShowPoints() {
  showing_ = true;
  for (QTableWidget* grid : {GridDut, GridBack}) {
    const bench::BenchPoints::Grid& rows = grid == GridDut ? points_.gridDut : points_.gridBack;
    // Row 0 of the points is the header bar; grid row r shows point row r + 1.
    for (int c = 0; c < bench::kPointColumns && !rows.empty(); ++c)
      grid->setHorizontalHeaderItem(c, new QTableWidgetItem(ui::ToQString(rows[0][static_cast<std::size_t>(c)])));
    // Point row 0 is the header bar, so n point rows give n - 1 table rows.
    grid->setRowCount(std::max(0, static_cast<int>(rows.size()) - 1));
    for (int r = 0; r < grid->rowCount(); ++r) {
      for (int c = 0; c < bench::kPointColumns; ++c) {
        const QString text = ui::ToQString(rows[static_cast<std::size_t>(r) + 1][static_cast<std::size_t>(c)]);
        if (QTableWidgetItem* item = grid->item(r, c)) {
          if (item->text() != text) item->setText(text);
        } else {
          grid->setItem(r, c, new QTableWidgetItem(text));
        }
      }
    }
    // Scrolls to the newest point, which is always the last row.
    if (grid->rowCount() > 0) grid->scrollToItem(grid->item(grid->rowCount() - 1, 0));
  }
  showing_ = false;
}

void TFKvBenchViewPoint::CellEdited(QTableWidget* grid, int row, int column) {
  // Changes made by ShowPoints itself are not written back.
  if (showing_) return;
  bench::BenchPoints::Grid& rows = grid == GridDut ? points_.gridDut : points_.gridBack;
  // Table row r is point row r + 1; edits outside the points' rows or columns are dropped.
  const std::size_t at = static_cast<std::size_t>(row) + 1;
  if (row < 0 || at >= rows.size() || column < 0 || column >= bench::kPointColumns) return;
  rows[at][static_cast<std::size_t>(column)] = ui::FromQString(grid->item(row, column)->text());
}

void TFKvBenchViewPoint::Save() {
  // Cancelling the dialog returns nothing and nothing is written; a failed write shows its error
  // text.
  const auto chosen = ui::AskSaveFile("Save Points", "Excel file (*.csv)|*.csv|All files (*.*)|*.*", "csv");
  if (!chosen) return;
  std::string error;
  if (!points_.Save(*chosen, &error)) ui::MessageDlg(error, ui::MsgIcon::Error, ui::Ok);
}
