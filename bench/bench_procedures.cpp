/*
 * Runs three tick-driven bench procedures over the two controllers: the saturation curve and the
 * stall-rotor gamma-angle search (AsySetup), and the running test's speed and current sweep
 * (RunningTest). Each Manage call is one tick. It is called once with start true to reset, then
 * repeatedly until it returns true, with `error` set only if the procedure failed. Ticks write the
 * DUT's and BACK's set-points and service words, and average kSamples readings into a ResultGrid
 * row. They then step the set value from how the averaged result moved. The stall-rotor search
 * reads the saturation curve's best row, so that curve must have run first.
 */
#include "bench/bench_procedures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

// Readings averaged into one point, and also the count of ticks in a row that several checks
// tolerate before failing.
constexpr int kSamples = 50;

// A square root of a difference that noise drove below 0 counts as 0.
double SafeRoot(double value) { return value > 0 ? std::sqrt(value) : 0.0; }

// A ratio whose divisor is 0 shows 0.
double Ratio(double numerator, double denominator) { return denominator != 0 ? numerator / denominator : 0.0; }

std::vector<std::string> SatHeaders() {
  return {"IdSetVal(ud)", "Id(%)", "Id(Arms)", "MotVoltage(V)", "speed(rpm)", "Flux(mWb)", "TorqueCoeff"};
}

std::vector<std::string> GammaHeaders() {
  return {"TR(msec)", "I(%)", "I(Arms)", "Slip(Hz)", "SlipGain(Hz)", "Angle(\xB0)", "Torque(Nm)"};
}

// Column 0 of `row` as an integer; header row 0, a row out of range and a non-numeric cell (atoi)
// all give 0.
std::int32_t CellInt(const ResultGrid& grid, int row) {
  if (row <= 0 || row >= static_cast<int>(grid.rows.size())) return 0;
  return static_cast<std::int32_t>(std::atoi(grid.rows[row][0].c_str()));
}

}  // namespace

void ResultGrid::SetRowCount(int count) {
  // New rows get as many empty cells as the header row has; a grid with no rows gets zero-width
  // rows, and a smaller count drops trailing rows.
  const std::size_t columns = rows.empty() ? 0 : rows[0].size();
  rows.resize(static_cast<std::size_t>(count), std::vector<std::string>(columns));
}

std::string FixedText(double value, int decimals) {
  // e.g. FixedText(3.14159, 2) is "3.14"; NaN or infinity with 2 decimals print "0.00".
  if (!std::isfinite(value)) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

AsySetup::AsySetup(BenchBus& bus, const TorqueSource& torque) : bus_(bus), torque_(torque) {
  gridSatCurve = {"SATURATION CURVE", {SatHeaders(), std::vector<std::string>(7)}, 0};
  gridGammaAngle100 = {"GAMMA_ANGLE_100%", {GammaHeaders(), std::vector<std::string>(7)}, 0};
  // The lower-level grids copy the 100% grid's header and its empty first row.
  gridGammaAngle75 = {"GAMMA ANGLE_75%", gridGammaAngle100.rows, 0};
  gridGammaAngle50 = {"GAMMA ANGLE_50%", gridGammaAngle100.rows, 0};
  gridGammaAngle25 = {"GAMMA ANGLE_25%", gridGammaAngle100.rows, 0};
}

void AsySetup::ClearSums() {
  std::fill(std::begin(sample.sums), std::end(sample.sums), 0.0);
  sample.count = 0;
}

void AsySetup::InitAsyTest(ResultGrid& grid) {
  grid.SetRowCount(2);
  // Leaves the header and one row whose column 0 is blank and the rest "0". Theta is not reset
  // here, so it carries from one level to the next.
  grid.rows[1].assign(grid.rows[1].size(), std::string());
  for (int c = 1; c < grid.Columns(); ++c) grid.rows[1][c] = "0";
  grid.tag = 0;
  ClearSums();
  sample.maximum = 0;
  sample.previous = 0;
  sample.decreasing = 0;
  sample.ascending = true;
}

// Clears every DUT flag bit: the saturation curve's bit 0 and the stall rotor's bits 0-2 alike.
void AsySetup::StopAsyTest() { Dut().flags = 0; }

ResultGrid& AsySetup::GammaGrid(int level) {
  // Levels in between fall to the next lower multiple of 25, e.g. 90 goes to the 75% grid and 10
  // to the 25% grid.
  if (level >= 100) return gridGammaAngle100;
  if (level >= 75) return gridGammaAngle75;
  if (level >= 50) return gridGammaAngle50;
  return gridGammaAngle25;
}

// Returns 0 while collecting and 1 after writing a point and opening a new row. It returns 2 once
// the coefficient fell under 90% of its maximum, or fell more than three points running. After a
// 2, count stays at kSamples, so later calls return 0 until InitAsyTest.
int AsySetup::AddPointSatCurve() {
  TAG_CONTROLLER& dut = Dut();
  if (sample.count >= kSamples) return 0;
  ++sample.count;
  const double idPercent = dut.Val(obj::DAxisCurrent);
  const double nominal = dut.Val(obj::NominalCurrent);
  const double flux = dut.Val(obj::Fluxs);
  const double magnitude = dut.Raw(obj::CurrentMagnitude);
  double* s = sample.sums;
  s[0] += idPercent;
  s[1] += nominal * idPercent * 0.01;
  s[2] += dut.Val(obj::MotorVoltage);
  s[3] += dut.Val(obj::Speed);
  s[4] += flux;
  // The torque coefficient: the quadrature part sqrt(magnitude² − id²), held at 0 when noise makes
  // it negative, times nominal current and flux, scaled by 1e-5.
  s[5] += SafeRoot(magnitude * magnitude - idPercent * idPercent) * nominal * flux * 0.00001;
  if (sample.count < kSamples) return 0;

  ResultGrid& grid = gridSatCurve;
  const int r = grid.LastRow();
  auto& row = grid.rows[r];
  static constexpr int kDecimals[6] = {1, 0, 1, 0, 0, 2};
  // Column 0 records the word 0 this point was measured at, before the step below moves it.
  row[0] = std::to_string(dut.words[0]);
  for (int c = 0; c < 6; ++c) row[c + 1] = FixedText(s[c] / sample.count, kDecimals[c]);
  const double coefficient = s[5] / sample.count;

  std::int32_t step = 0;
  if (sample.previous != 0) {
    // Relative change of the coefficient times a third of word 0, capped at 819, plus a fixed 163.
    // e.g. word 3000, previous 1.0, now 1.1: 0.1 × 1000 / 1.0 = 100, so word 0 becomes 3263. The
    // first point (previous 0) moves by 163 only.
    step = std::abs(static_cast<std::int32_t>((coefficient - sample.previous) * (dut.words[0] / 3) / sample.previous));
    step = std::min(step, 819);
    // Counts consecutive falls; an equal or higher value resets it.
    sample.decreasing = coefficient >= sample.previous ? 0 : sample.decreasing + 1;
  }
  sample.previous = coefficient;
  dut.words[0] += step + 163;

  if (coefficient > sample.maximum) {
    sample.maximum = coefficient;
    // tag keeps the row of the largest coefficient; ManageStallRotor reads its d set value from
    // that row.
    grid.tag = r;
  } else if (sample.maximum * 0.9 > coefficient || sample.decreasing > 3) {
    return 2;
  }
  grid.AddRow();
  ClearSums();
  return 1;
}

bool AsySetup::ManageSatCurve(bool start, std::string& error) {
  error.clear();
  // The hold-off counts down on every call, the start call included. A true return means finished,
  // with `error` set only on failure.
  if (satHoldOff_ > 0) --satHoldOff_;
  if (start) {
    noSpeed_ = 0;
    speedCeiling_ = 700;
    settled_ = false;
    InitAsyTest(gridSatCurve);
    return false;
  }
  TAG_CONTROLLER& dut = Dut();
  TAG_CONTROLLER& back = Back();
  dut.trailing = {20, 20};
  dut.limitByte1 = dut.limitByte2 = 255;
  // The DUT runs at 700 (0.1 Hz units) with full limits; the BACK gets zero limits and no target.
  dut.targetSpeed = 700;
  back.limitByte1 = back.limitByte2 = 0;
  back.targetSpeed = 0;

  const std::int32_t frequency = dut.Raw(obj::StatorFrequency);
  // A stator frequency below 100 for 50 ticks in a row is tolerated; the 51st such tick fails.
  if (frequency < 100) {
    if (noSpeed_ >= kSamples) {
      error = "Error Speed Not Reached";
      return true;
    }
    ++noSpeed_;
  } else {
    noSpeed_ = 0;
  }
  // While PWM is above 100, the speed ceiling drops by one per tick, down to 100, and caps the
  // DUT's target.
  if (dut.Raw(obj::Pwm) > 100 && speedCeiling_ > 100) --speedCeiling_;
  dut.targetSpeed = std::min(dut.targetSpeed, speedCeiling_);

  if (!settled_) {
    // Sampling waits until the frequency is within 10 of the target, then 25 more ticks.
    if (frequency >= dut.targetSpeed - 10) {
      satHoldOff_ = 25;
      settled_ = true;
    }
    return false;
  }
  if (satHoldOff_ > 0) {
    // Before the first point (flag bit 0 clear), word 0 follows the present d-axis current, so the
    // search starts there; afterwards only AddPointSatCurve moves it.
    if ((dut.flags & 1) == 0) {
      const TAG_OBJ& id = dut.Obj(obj::DAxisCurrent);
      dut.words[0] = static_cast<std::int32_t>(static_cast<double>(id.value) * 16384 * id.scale * 0.01);
    }
    return false;
  }
  dut.flags |= 1;
  const int result = AddPointSatCurve();
  if (result == 2) {
    StopAsyTest();
    return true;
  }
  // A recorded point moved word 0, so sampling pauses another 25 ticks.
  if (result == 1) satHoldOff_ = 25;
  return false;
}

// Same 0/1/2 results as AddPointSatCurve, but judged on the averaged torque. At level 100 it
// searches word 2 (TR) upward from 100. On the first peak passed it restarts downward from 98 and
// ends at the second peak. Below 100, TR is fixed and the angle theta is stepped instead.
int AsySetup::AddPointStallRotor(ResultGrid& grid, int level) {
  TAG_CONTROLLER& dut = Dut();
  if (sample.count >= kSamples) return 0;
  ++sample.count;
  double* s = sample.sums;
  // Currents here are the raw value times scale, not the shown value.
  const double id = dut.Raw(obj::Id) * static_cast<double>(dut.Obj(obj::Id).scale);
  const double iq = dut.Raw(obj::Iq) * static_cast<double>(dut.Obj(obj::Iq).scale);
  const double magnitude = std::sqrt(id * id + iq * iq);
  s[0] += dut.Val(obj::SlipFrequency);
  s[1] += std::trunc(Ratio(torque_.Read(), torque_.divisor));
  s[2] += magnitude;
  s[3] += id;
  s[4] += iq;
  s[5] += dut.Val(obj::NominalCurrent) * magnitude * 0.01;
  if (sample.count < kSamples) return 0;

  const int n = sample.count;
  const int r = grid.LastRow();
  auto& row = grid.rows[r];
  auto& words = dut.words;
  row[0] = std::to_string(words[2]);
  row[1] = FixedText(s[2] / n, 1);
  row[2] = FixedText(s[5] / n, 1);
  row[3] = FixedText(s[0] / n, 2);
  // Slip gain is 15915 / TR in integer division, e.g. TR 100 gives "159.00".
  row[4] = FixedText(words[2] != 0 ? 15915 / words[2] : 0, 2);
  // The ratio of the sums equals the ratio of the means, so the angle needs no division by n.
  row[5] = FixedText(s[3] == 0 && s[4] == 0 ? 0.0 : std::atan(s[3] / s[4]) * 180 / M_PI, 1);
  row[6] = FixedText(s[1] / n, torque_.decimals);
  const double torque = s[1] / n;

  double step = 0;
  if (sample.previous != 0) {
    if (level >= 100) {
      // e.g. TR 100, previous 20, now 22: 2 × 100 / 20 = 10, / 3 = 3, so TR moves by 4 to 104; the
      // step is capped at 10.
      step = std::min<std::int32_t>(
          std::abs(static_cast<std::int32_t>((torque - sample.previous) * words[2] / sample.previous)) / 3, 10);
    } else {
      // Below 100 the step is in radians; a step above 0.04 is dropped, and theta grows by at
      // least 0.0025 per point.
      step = std::abs(std::trunc((torque - sample.previous) * sample.theta / sample.previous)) / 3;
      if (step > 0.04) step = 0;
    }
    sample.decreasing = torque >= sample.previous ? 0 : sample.decreasing + 1;
  }
  sample.previous = torque;
  if (level >= 100) {
    const auto delta = static_cast<std::int32_t>(step) + 1;
    words[2] += sample.ascending ? delta : -delta;
  } else {
    sample.theta += step + 0.0025;
  }
  // The new angle reaches words 0 and 1 at once; at level 100, ManageStallRotor overwrites them on
  // the next tick.
  SetStallCurrents(level);

  if (torque > sample.maximum) {
    sample.maximum = torque;
    grid.tag = r;
  } else if (sample.maximum * 0.9 > torque || sample.decreasing > 3) {
    // At level 100 the first fall turns the search downward from TR 98, keeping maximum and tag;
    // the next fall ends the level. The row is kept and a new one opened either way.
    if (level >= 100 && sample.ascending) {
      words[2] = 98;
      sample.ascending = false;
    } else {
      return 2;
    }
  }
  ClearSums();
  grid.AddRow();
  return 1;
}

// e.g. level 50, theta 0.5236: words 0 and 1 are about 4096 and 7094 (sin and cos times 8192).
void AsySetup::SetStallCurrents(int level) {
  auto& words = Dut().words;
  words[0] = static_cast<std::int32_t>(std::sin(sample.theta) * (level * 16384) * 0.01);
  words[1] = static_cast<std::int32_t>(std::cos(sample.theta) * (level * 16384) * 0.01);
}

// One stall-rotor tick: true when finished, with `error` set only on failure. It needs
// gridSatCurve.tag, and below 100% also the 100% grid's tag.
bool AsySetup::ManageStallRotor(bool start, std::string& error) {
  error.clear();
  if (stallHoldOff_ > 0) --stallHoldOff_;
  TAG_CONTROLLER& dut = Dut();
  TAG_CONTROLLER& back = Back();
  if (start) {
    errors_ = 0;
    direction_ = false;
    started_ = false;
    InitAsyTest(gridGammaAngle100);
    InitAsyTest(gridGammaAngle75);
    InitAsyTest(gridGammaAngle50);
    InitAsyTest(gridGammaAngle25);
    currentLevel = 100;
    sample.theta = 0.7853982;
    dut.words[2] = 100;
    return false;
  }
  dut.trailing = {20, 20};
  dut.limitByte1 = dut.limitByte2 = 255;
  dut.targetSpeed = 1000;
  back.limitByte1 = back.limitByte2 = 255;
  // The BACK's 100 takes the sign of the DUT's frequency on the tick the start was seen.
  back.targetSpeed = direction_ ? -100 : 100;

  const std::int32_t frequency = dut.Raw(obj::StatorFrequency);
  const double id = dut.Raw(obj::Id) * static_cast<double>(dut.Obj(obj::Id).scale);
  const double iq = dut.Raw(obj::Iq) * static_cast<double>(dut.Obj(obj::Iq).scale);
  const double magnitude = std::sqrt(id * id + iq * iq);
  // Fault bits: 0x01 DUT frequency outside 0-500; 0x02 not started; 0x04 no saturation-curve best
  // row; 0x08 TR outside 10-1000; 0x10 PWM above 100; 0x20 current off its level by one or more
  // after truncation; 0x40 a lower level without a 100% best row.
  int bits = 0;
  if (frequency < 0 || frequency > 500) bits |= 0x01;
  if (!started_) bits |= 0x02;
  if (gridSatCurve.tag == 0) bits |= 0x04;
  if (dut.words[2] < 10 || dut.words[2] > 1000) bits |= 0x08;
  if (dut.Raw(obj::Pwm) > 100) bits |= 0x10;
  if (std::abs(std::trunc(magnitude - currentLevel)) > 0.5) bits |= 0x20;
  if (currentLevel != 100 && gridGammaAngle100.tag == 0) bits |= 0x40;

  // The BACK's frequency above 90 marks the start. Bit 0x02 is still set on that tick, so
  // measuring begins on the next; 250 counted ticks without a start fail.
  if (!started_) {
    if (back.Raw(obj::StatorFrequency) > 90) {
      started_ = true;
      direction_ = frequency < 0;
    }
    if (bits & 0x04) {
      error = "Saturation Curve not found";
      return true;
    }
    if (bits & 0x40) {
      error = "StallRotor Curve not found";
      return true;
    }
    if (bits & 0x03) {
      if (errors_ >= 250) {
        error = (bits & 0x01) ? "Error DUT Speed Not Correct" : "Error BACK Speed Not Correct";
        return true;
      }
      ++errors_;
    } else {
      errors_ = 0;
    }
    return false;
  }

  // A TR out of range fails at once. The other faults are tolerated for 50 ticks in a row and
  // reported PWM first, then current, then speed.
  if (bits & 0x08) {
    error = "WrongSet TR: " + std::to_string(dut.words[2]);
    return true;
  }
  if (bits & (0x01 | 0x10 | 0x20)) {
    if (errors_ >= kSamples) {
      if (bits & 0x10) {
        error = "Motor Voltage High";
      } else if (bits & 0x20) {
        error = "Incorrect set current " + std::to_string(currentLevel) + "%" + " vs " + FixedText(magnitude, 1) + "%";
      } else {
        error = "Error Speed Not Correct";
      }
      return true;
    }
    ++errors_;
  } else {
    errors_ = 0;
  }

  // At 100%, words 0 and 1 form a vector of length 16384 holding the saturation curve's best d
  // value: e.g. word 0 8192 gives word 1 14188 and theta ≈ 0.5236. Below 100%, TR is fixed at the
  // 100% grid's best.
  if (currentLevel >= 100) {
    dut.words[0] = CellInt(gridSatCurve, gridSatCurve.tag);
    dut.words[1] = static_cast<std::int32_t>(SafeRoot(16384.0 * 16384.0 - double(dut.words[0]) * dut.words[0]));
    sample.theta = std::atan(Ratio(dut.words[0], dut.words[1]));
  } else {
    dut.words[2] = CellInt(gridGammaAngle100, gridGammaAngle100.tag);
  }
  // Bits 0-2 are set on every started tick, hold-off included.
  dut.flags |= 0x07;
  if (stallHoldOff_ > 0) return false;

  const int result = AddPointStallRotor(GammaGrid(currentLevel), currentLevel);
  if (result == 1) {
    stallHoldOff_ = 10;
  } else if (result == 2) {
    // Levels run 100, 75, 50, 25; the end of the 25% level finishes the test.
    if (currentLevel <= 25) {
      StopAsyTest();
      return true;
    }
    currentLevel -= 25;
    InitAsyTest(GammaGrid(currentLevel));
    stallHoldOff_ = 20;
    // The new level's current from now on: its first point would otherwise
    // run at the last level's, which the current check refuses.
    SetStallCurrents(currentLevel);
  }
  return false;
}

std::string AsySetup::FillGridBuffer(const ResultGrid& grid) {
  // e.g. tag 30 with 40 rows shows rows 19-34; a tag of 16 or less shows rows 1-16. Column 0 is
  // left out.
  const int last = grid.LastRow();
  int first = 1;
  int end = std::min(last, 16);
  // A best row past the first 16 moves the window so that it stays inside.
  if (grid.tag > 16) {
    first = grid.tag - 11;
    end = std::min(last, grid.tag + 4);
  }
  std::string text;
  for (int r = first; r <= end; ++r) {
    for (int c = 1; c <= 6 && c < grid.Columns(); ++c) text += grid.rows[r][c] + "\t";
    text += "\n";
  }
  return text;
}

// ---- running test

RunningTest::RunningTest(BenchBus& bus, const TorqueSource& torque) : bus_(bus), torque_(torque) {
  // 15 headers, then SetRowCount(2) adds an empty 15-cell row. gridStep keeps one cell per row and
  // the same row count, so row r of both grids is one point.
  gridRunning = {"",
                 {{"Speed(rpm)", "Speed(Hz)", "Slip(Hz)", "Torque(Nm)", "Vbatt(V)", "Ibatt(A)", "Vmot(V)", "Imot(V)",
                   "PowerBatt(kW)", "PowerInMot(kW)", "PowerMecc(kW)", "PowerFact(%)", "Inv.Eff(%)", "Mot.Eff(%)",
                   "Group.Eff(%)"}},
                 0};
  gridRunning.SetRowCount(2);
  gridStep = {"", {{""}, {""}}, 0};
}

// One running-test tick: true after the last point, with `error` set only on failure. Speeds go
// from 500 to 4000 rpm in steps of 500. At each speed the current target goes 12.5, 18.75 … 93.75,
// 100, which is 15 points per speed.
bool RunningTest::Manage(bool start, std::string& error) {
  error.clear();
  TAG_CONTROLLER& dut = bus_.controllers[0];
  TAG_CONTROLLER& back = bus_.controllers[1];
  if (start) {
    errors_ = 0;
    direction_ = false;
    started_ = false;
    count_ = 0;
    std::fill(std::begin(sums_), std::end(sums_), 0.0);
    gridRunning.SetRowCount(2);
    gridRunning.rows[1].assign(15, "0");
    gridStep.SetRowCount(2);
    gridStep.rows[1][0].clear();
    runSpeed = 500;
    runCurrent = 12.5;
    return false;
  }
  dut.trailing = {20, 20};
  dut.limitByte1 = dut.limitByte2 = 255;
  // rpm to stator frequency in 0.1 Hz, e.g. 500 rpm with 2 pole pairs: 500 × 2 × 10 / 60 = 166.
  dut.targetSpeed = runSpeed * dut.Raw(obj::PolePairs) * 10 / 60;

  if (!started_) {
    back.limitByte1 = back.limitByte2 = 0;
    back.targetSpeed = 0;
    // Until the DUT is within 10 of its target the BACK is left free. Its target then takes the
    // sign opposite to its own frequency at that moment.
    if (dut.Raw(obj::StatorFrequency) > dut.targetSpeed - 10) {
      started_ = true;
      direction_ = back.Raw(obj::StatorFrequency) > 0;
    }
  }
  auto magnitudeOf = [](const TAG_CONTROLLER& c) {
    const double id = c.Raw(obj::Id) * static_cast<double>(c.Obj(obj::Id).scale);
    const double iq = c.Raw(obj::Iq) * static_cast<double>(c.Obj(obj::Iq).scale);
    // The floor of 1 keeps runCurrent / current finite.
    return std::max(1.0, std::sqrt(id * id + iq * iq));
  };
  const double current = magnitudeOf(dut);
  if (started_) {
    back.limitByte1 = 0;
    back.targetSpeed = direction_ ? -100 : 100;
    // Proportional load, e.g. target 25, DUT 20, BACK 30: ((1.25 − 1) × 0.4 + 1) × 30 × 2.55 =
    // 84.15, so limit byte 2 is 84; clamped to 1-255.
    const double k = ((runCurrent / current - 1) * 0.4 + 1) * magnitudeOf(back) * 2.55;
    back.limitByte2 = static_cast<std::int32_t>(std::clamp(k, 1.0, 255.0));
  }

  const std::int32_t speedError = std::abs(runSpeed - dut.Raw(obj::Speed));
  const double currentError = std::abs(std::trunc(current - runCurrent));
  int bits = 0;
  if (speedError > 50) bits |= 0x01;
  if (!started_) bits |= 0x02;
  if (currentError > 1) bits |= 0x04;
  // A bad tick adds no sample but keeps the sums, so a point averages 50 good ticks that need not
  // be consecutive; 250 bad ticks in a row fail.
  if (bits != 0) {
    if (errors_ >= 250) {
      if (bits & 0x01) {
        error = "Error DUT Speed Not Correct:" + std::to_string(speedError) + "rpm";
      } else if (bits & 0x02) {
        error = "Error BACK Speed Not Correct";
      } else {
        error = "Error Currrent Not Correct:" + FixedText(currentError, 1) + "%";
      }
      return true;
    }
    ++errors_;
    return false;
  }
  errors_ = 0;
  ++count_;
  double* s = sums_;
  s[0] += dut.Raw(obj::Speed);
  s[1] += dut.Val(obj::StatorFrequency);
  s[2] += dut.Val(obj::SlipFrequency);
  s[3] += std::trunc(Ratio(torque_.Read(), torque_.divisor));
  s[4] += dut.Val(obj::NominalBattery);
  s[5] += dut.Val(obj::BatteryCurrent);
  s[6] += dut.Val(obj::MotorVoltage);
  s[7] += dut.Val(obj::MotorCurrent);
  s[8] += dut.Val(obj::DcPower);
  s[9] += dut.Val(obj::MotorPower);
  if (count_ < kSamples) return false;

  const double n = count_;
  const int r = gridRunning.LastRow();
  // The step number is runSpeed / 500: 1 at 500 rpm up to 8 at 4000.
  gridStep.rows[r][0] = std::to_string(runSpeed / 500);
  auto& row = gridRunning.rows[r];
  auto decimals = [&](int object) { return dut.Obj(object).decimals; };
  row[0] = FixedText(s[0] / n, 0);
  row[1] = FixedText(s[1] / n, decimals(obj::StatorFrequency));
  row[2] = FixedText(s[2] / n, decimals(obj::SlipFrequency));
  row[3] = FixedText(s[3] / n, torque_.decimals);
  row[4] = FixedText(s[4] / n, decimals(obj::NominalBattery));
  row[5] = FixedText(s[5] / n, decimals(obj::BatteryCurrent));
  row[6] = FixedText(s[6] / n, decimals(obj::MotorVoltage));
  row[7] = FixedText(s[7] / n, decimals(obj::MotorCurrent));
  row[8] = FixedText(s[8] / n * 0.001, 2);
  row[9] = FixedText(s[9] / n * 0.001, 2);
  const double mechanical = (s[3] / n) * (s[0] / n) * 0.10472520107238606;
  row[10] = FixedText(mechanical * 0.001, 2);
  row[11] = "0";
  // Efficiencies are mechanical power over motor-input and battery power, each 0 when its divisor
  // is 0; column 12 is their quotient.
  const double motorEfficiency = Ratio(mechanical * 1000, s[9] / n);
  const double groupEfficiency = Ratio(mechanical * 1000, s[8] / n);
  row[13] = FixedText(motorEfficiency * 0.1, 1);
  row[14] = FixedText(groupEfficiency * 0.1, 1);
  row[12] = FixedText(Ratio(groupEfficiency * 1000, motorEfficiency) * 0.1, 1);

  std::fill(std::begin(sums_), std::end(sums_), 0.0);
  count_ = 0;
  gridRunning.AddRow();
  gridStep.AddRow();

  // Only the 100% point reaches 96.875, so it ends a speed; at 3750 rpm or above it ends the test.
  if (runCurrent >= 96.875) {
    if (runSpeed >= 3750) return true;
    runCurrent = 12.5;
    runSpeed += 500;
  } else {
    runCurrent = std::min(runCurrent + 6.25, 100.0);
  }
  return false;
}

std::string RunningTest::FillGridBuffer(int k) const {
  const std::string step = std::to_string(k);
  std::string text;
  for (int r = 1; r < static_cast<int>(gridRunning.rows.size()); ++r) {
    // Matches the step text exactly; this needs gridStep to have at least gridRunning's rows,
    // which Manage keeps by adding to both together.
    if (gridStep.rows[r][0] != step) continue;
    for (const auto& cell : gridRunning.rows[r]) text += cell + "\t";
    text += "\n";
  }
  return text;
}

}  // namespace bench
