#pragma once
// What the bench exports into the spreadsheet template: sheet 1 the
// identification grids, sheet 2 the running test by speed step, sheet 4 the
// saved points. Qt-free.

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_points.h"
#include "bench/bench_procedures.h"
#include "bench/xlsx_template.h"

namespace bench {

inline constexpr const char* kSpreadsheetTemplate = "template0.xlsx";

std::vector<XlsxBlock> BenchExportBlocks(const BenchBus& bus, const AsySetup& setup, const RunningTest& running,
                                         const BenchPoints& points);

}  // namespace bench
