/*
 * The running test's window builds its grids from a RunningTest that never ran, so the headers and
 * the starting column widths come from that procedure. It then sizes itself to show every column.
 * ShowGrids hands both grids' rows to ShowRows with no best row.
 */
#include "bench/kv_bench_running_form.h"

#include <QBoxLayout>
#include <QScrollBar>
#include <QTableWidget>

#include "bench/kv_bench_grids.h"

TFKvBenchRunning::TFKvBenchRunning(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FKvBenchRunning");
  setWindowTitle("Running Test");
  bench::BenchBus bus;
  const bench::TorqueSource torque;
  // Built on a local bus and torque source only to read its initial rows.
  const bench::RunningTest empty(bus, torque);
  GridRunning = benchgrid::MakeGrid(this, "GridRunning", 15, 72);
  // Kept out of the layout and hidden, but ShowGrids still fills it.
  GridStep = benchgrid::MakeGrid(this, "GridStep", 1, 40);
  GridStep->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GridRunning);
  ShowGrids(empty);
  // Wide enough for all fifteen columns.
  int width = 2 * GridRunning->frameWidth() + GridRunning->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < GridRunning->columnCount(); ++c) width += GridRunning->columnWidth(c);
  const QMargins margins = layout->contentsMargins();
  resize(width + margins.left() + margins.right(), 520);
}

void TFKvBenchRunning::ShowGrids(const bench::RunningTest& running) {
  benchgrid::ShowRows(GridRunning, running.gridRunning.rows);
  benchgrid::ShowRows(GridStep, running.gridStep.rows);
}
