#pragma once
// The bench's saved points: the DUT's values above, the BACK's below, one row
// per point (F5), saved to a pair of files (F6). Cells may be edited before
// they are saved or exported.

#include <QWidget>

#include "bench/bench_points.h"

class QPushButton;
class QTableWidget;

class TFKvBenchViewPoint : public QWidget {
 public:
  explicit TFKvBenchViewPoint(QWidget* parent = nullptr);

  // Headers and one empty row in both grids.
  void InitData(const bench::BenchBus& bus);
  // The shown values of both controllers as a new last point.
  void AddPointDataFile(const bench::BenchBus& bus);
  // Asks for a name and writes the BACK file, then the DUT file.
  void Save();

  const bench::BenchPoints& Points() const { return points_; }

  QTableWidget* GridDut;
  QTableWidget* GridBack;
  QPushButton* BitBtn1;  // Close

 private:
  void ShowPoints();
  void CellEdited(QTableWidget* grid, int row, int column);

  bench::BenchPoints points_;
  bool showing_ = false;
};

inline TFKvBenchViewPoint* FKvBenchViewPoint = nullptr;
