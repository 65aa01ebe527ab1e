/*
 * Holds the bench's point log as two string grids, DUT and BACK: a header row, one row per point
 * of objects 0-19, and a trailing empty row for the next point. Save writes them as two ';' files,
 * and FillExcelText joins them side by side.
 */
#include "bench/bench_points.h"

#include "platform/os/whole_file.h"

namespace bench {

void BenchPoints::InitData(const BenchBus& bus) {
  for (int g = 0; g < 2; ++g) {
    Grid& grid = g == 0 ? gridDut : gridBack;
    grid.assign(2, {});
    for (int c = 0; c < kPointColumns; ++c) {
      // Both grids take their headers from the DUT's objects (controllers[0]).
      const TAG_OBJ& o = bus.controllers[0].Obj(c);
      grid[0][c] = o.name + " " + o.unit;
    }
  }
}

void BenchPoints::AddPointDataFile(const BenchBus& bus) {
  for (int g = 0; g < 2; ++g) {
    Grid& grid = g == 0 ? gridDut : gridBack;
    if (grid.empty()) grid.resize(1);
    auto& row = grid.back();
    for (int c = 0; c < kPointColumns; ++c) row[c] = ObjectText(bus.controllers[g].Obj(c));
    grid.emplace_back();
  }
}

std::filesystem::path PointFileName(const std::filesystem::path& chosen, const std::string& word) {
  std::string name = chosen.filename().string();
  const std::size_t dot = name.find('.');
  // e.g. "run.csv" with "Back" gives "runBack.csv"; "run" gives "Backrun".
  name.insert(dot == std::string::npos ? 0 : dot, word);
  return chosen.parent_path() / name;
}

std::string PointFileText(const BenchPoints::Grid& grid) {
  std::string text;
  for (const auto& row : grid) {
    for (const auto& cell : row) text += cell + ";";
    text += "\r\n";
  }
  return text;
}

bool BenchPoints::Save(const std::filesystem::path& chosen, std::string* error) const {
  // The && skips the DUT file when the BACK write fails.
  return os::WriteWholeFile(PointFileName(chosen, "Back"), PointFileText(gridBack), error) &&
         os::WriteWholeFile(PointFileName(chosen, "Dut"), PointFileText(gridDut), error);
}

std::string BenchPoints::FillExcelText() const {
  std::string text;
  // Header row 0 is skipped; the trailing empty row still yields a line of empty cells.
  for (std::size_t r = 1; r < gridDut.size() && r < gridBack.size(); ++r) {
    for (const auto& cell : gridDut[r]) text += cell + "\t";
    for (const auto& cell : gridBack[r]) text += cell + "\t";
    text += "\n";
  }
  return text;
}

}  // namespace bench
