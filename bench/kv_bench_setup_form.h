#pragma once
// The asynchronous-motor setup window: the saturation curve and the four
// gamma-angle sweeps of the bench's identification procedures, each grid with
// its best row highlighted. The procedures run in the bench; this window shows
// their rows.

#include <QWidget>

#include "bench/bench_procedures.h"

class QTableWidget;

class TFKvBenchASySetup : public QWidget {
 public:
  explicit TFKvBenchASySetup(QWidget* parent = nullptr);

  // Shows the procedures' grids; only what changed is redrawn.
  void ShowGrids(const bench::AsySetup& setup);

  QTableWidget* GridSatCurve;
  QTableWidget* GridGammaAngle100;
  QTableWidget* GridGammaAngle75;
  QTableWidget* GridGammaAngle50;
  QTableWidget* GridGammaAngle25;
};

inline TFKvBenchASySetup* FKvBenchASySetup = nullptr;
