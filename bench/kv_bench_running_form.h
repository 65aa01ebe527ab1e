#pragma once
// The running (efficiency) test's window: one row per operating point, and
// the hidden grid of the rows' speed steps. The test runs in the bench; this
// window shows its rows.

#include <QWidget>

#include "bench/bench_procedures.h"

class QTableWidget;

class TFKvBenchRunning : public QWidget {
 public:
  explicit TFKvBenchRunning(QWidget* parent = nullptr);

  // Shows the test's rows; only what changed is redrawn.
  void ShowGrids(const bench::RunningTest& running);

  QTableWidget* GridRunning;
  QTableWidget* GridStep;  // hidden
};

inline TFKvBenchRunning* FKvBenchRunning = nullptr;
