#pragma once
// The bench's saved points: one row per point of the DUT's and the BACK's
// objects 0-19 as shown, the pair of point files and the export text.
// Qt-free.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_objects.h"

namespace bench {

inline constexpr int kPointColumns = 20;

class BenchPoints {
 public:
  // Headers (name, a blank, unit) and one empty row in both grids.
  void InitData(const BenchBus& bus);
  // The shown values into the last rows, then one more empty row.
  void AddPointDataFile(const BenchBus& bus);
  // BACK file, then DUT file; false with `error` at the first that failed.
  bool Save(const std::filesystem::path& chosen, std::string* error) const;
  // Rows 1 to the last: DUT cells then BACK cells, each with a tab, a line feed per row.
  std::string FillExcelText() const;

  using Grid = std::vector<std::array<std::string, kPointColumns>>;
  Grid gridDut;
  Grid gridBack;
};

// The chosen name with `word` before the first "." of its file name (in
// front of a file name without one).
std::filesystem::path PointFileName(const std::filesystem::path& chosen, const std::string& word);

// One point file: every cell followed by ";", CR LF after each row.
std::string PointFileText(const BenchPoints::Grid& grid);

}  // namespace bench
