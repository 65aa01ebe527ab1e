/*
 * The asynchronous setup window lays out the five result grids of an AsySetup, each under a
 * heading label taken from a setup that never ran. ShowGrids passes each grid's rows together with
 * its tag, so that the grid's best row is drawn in orange.
 */
#include "bench/kv_bench_setup_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QTableWidget>

#include "bench/kv_bench_grids.h"
#include "platform/ui/cp1252.h"

TFKvBenchASySetup::TFKvBenchASySetup(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FKvBenchASySetup");
  setWindowTitle("Asyncronus Setup");
  // The headings and headers come from a procedure set that never ran.
  bench::BenchBus bus;
  const bench::TorqueSource torque;
  const bench::AsySetup empty(bus, torque);
  struct Slot {
    QTableWidget** grid;
    const char* name;
    const bench::ResultGrid& rows;
  };
  const Slot slots_[] = {{&GridSatCurve, "GridSatCurve", empty.gridSatCurve},
                         {&GridGammaAngle100, "GridGammaAngle100", empty.gridGammaAngle100},
                         {&GridGammaAngle75, "GridGammaAngle75", empty.gridGammaAngle75},
                         {&GridGammaAngle50, "GridGammaAngle50", empty.gridGammaAngle50},
                         {&GridGammaAngle25, "GridGammaAngle25", empty.gridGammaAngle25}};
  auto* layout = new QGridLayout(this);
  int index = 0;
  for (const Slot& s : slots_) {
    auto* heading = new QLabel(ui::ToQString(s.rows.heading), this);
    // The label's name is "L" followed by the grid's name without its first character.
    heading->setObjectName(QString("L") + (s.name + 1));
    *s.grid = benchgrid::MakeGrid(this, s.name, 7, 64);
    benchgrid::ShowRows(*s.grid, s.rows.rows, 0);
    // The saturation curve on top across the window, the sweeps two by two.
    const int row = index == 0 ? 0 : 2 + 2 * ((index - 1) / 2);
    const int column = index == 0 ? 0 : (index - 1) % 2;
    layout->addWidget(heading, row, column, 1, index == 0 ? 2 : 1);
    layout->addWidget(*s.grid, row + 1, column, 1, index == 0 ? 2 : 1);
    ++index;
  }
  // The curve has the most rows.
  layout->setRowStretch(1, 2);
  layout->setRowStretch(3, 1);
  layout->setRowStretch(5, 1);
  resize(1100, 760);
}

void TFKvBenchASySetup::ShowGrids(const bench::AsySetup& setup) {
  // Each tag is that grid's best row in the procedure's numbering, with 0 for none.
  benchgrid::ShowRows(GridSatCurve, setup.gridSatCurve.rows, setup.gridSatCurve.tag);
  benchgrid::ShowRows(GridGammaAngle100, setup.gridGammaAngle100.rows, setup.gridGammaAngle100.tag);
  benchgrid::ShowRows(GridGammaAngle75, setup.gridGammaAngle75.rows, setup.gridGammaAngle75.tag);
  benchgrid::ShowRows(GridGammaAngle50, setup.gridGammaAngle50.rows, setup.gridGammaAngle50.tag);
  benchgrid::ShowRows(GridGammaAngle25, setup.gridGammaAngle25.rows, setup.gridGammaAngle25.tag);
}
