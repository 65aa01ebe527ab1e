#pragma once
// The bench's measuring procedures (saturation curve, stall rotor, running
// test) and the grids they fill. The procedures read the controllers'
// objects and write their set-points; the result windows only show the
// grids. Qt-free.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_objects.h"

namespace bench {

// The rows a procedure writes (row 0 the headers) and its best row.
struct ResultGrid {
  std::string heading;
  std::vector<std::vector<std::string>> rows;
  int tag = 0;  // best row, 0 none

  int Columns() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
  int LastRow() const { return static_cast<int>(rows.size()) - 1; }
  void SetRowCount(int count);
  void AddRow() { SetRowCount(static_cast<int>(rows.size()) + 1); }
};

// Fixed-point text with `decimals` digits; what is not a finite number
// shows 0.
std::string FixedText(double value, int decimals);

// Where the procedures' torque reading (tenths of Nm) comes from; without
// a source it is 0.
struct TorqueSource {
  std::function<std::int32_t()> reading;
  std::int32_t divisor = 10;
  std::int32_t decimals = 1;

  std::int32_t Read() const { return reading ? reading() : 0; }
};

// Sums and search state shared by the two identification procedures.
struct AsySample {
  double sums[7] = {};
  int count = 0;
  double maximum = 0;
  double previous = 0;
  double theta = 0;
  int decreasing = 0;
  bool ascending = true;
};

class AsySetup {
 public:
  AsySetup(BenchBus& bus, const TorqueSource& torque);

  void InitAsyTest(ResultGrid& grid);
  void StopAsyTest();
  bool ManageSatCurve(bool start, std::string& error);
  bool ManageStallRotor(bool start, std::string& error);
  int AddPointSatCurve();
  int AddPointStallRotor(ResultGrid& grid, int level);
  // The export text of a grid: at most 16 rows around the best one.
  static std::string FillGridBuffer(const ResultGrid& grid);

  ResultGrid gridSatCurve;
  ResultGrid gridGammaAngle100;
  ResultGrid gridGammaAngle75;
  ResultGrid gridGammaAngle50;
  ResultGrid gridGammaAngle25;
  AsySample sample;
  int currentLevel = 100;

 private:
  TAG_CONTROLLER& Dut() { return bus_.controllers[0]; }
  TAG_CONTROLLER& Back() { return bus_.controllers[1]; }
  ResultGrid& GammaGrid(int level);
  // Words 0 and 1: the current angle at `level` % of the current.
  void SetStallCurrents(int level);
  void ClearSums();

  BenchBus& bus_;
  const TorqueSource& torque_;
  // Saturation curve.
  int noSpeed_ = 0;
  int speedCeiling_ = 700;
  bool settled_ = false;
  int satHoldOff_ = 0;
  // Stall rotor.
  int errors_ = 0;
  bool direction_ = false;
  bool started_ = false;
  int stallHoldOff_ = 0;
};

class RunningTest {
 public:
  RunningTest(BenchBus& bus, const TorqueSource& torque);

  bool Manage(bool start, std::string& error);
  // Rows of speed step `k`, 15 cells each followed by a tab, a line feed after each.
  std::string FillGridBuffer(int k) const;

  ResultGrid gridRunning;
  ResultGrid gridStep;  // column 0: the speed step of the row
  std::int32_t runSpeed = 500;
  double runCurrent = 12.5;

 private:
  BenchBus& bus_;
  const TorqueSource& torque_;
  bool started_ = false;
  bool direction_ = false;
  int errors_ = 0;
  int count_ = 0;
  double sums_[10] = {};
};

}  // namespace bench
