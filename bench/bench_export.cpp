/*
 * Lists the text blocks for the spreadsheet template as sheet, cell and text. The first block is
 * the DUT's nominal current in E1 of sheet 1. Next come the five identification grids down sheet
 * 1, then the eight speed steps down sheet 2, then the saved points at A3 of sheet 4.
 */
#include "bench/bench_export.h"

namespace bench {

std::vector<XlsxBlock> BenchExportBlocks(const BenchBus& bus, const AsySetup& setup, const RunningTest& running,
                                         const BenchPoints& points) {
  std::vector<XlsxBlock> blocks;
  blocks.push_back({1, "E1", ObjectText(bus.controllers[0].Obj(obj::NominalCurrent))});
  const ResultGrid* grids[] = {&setup.gridSatCurve, &setup.gridGammaAngle100, &setup.gridGammaAngle75,
                               &setup.gridGammaAngle50, &setup.gridGammaAngle25};
  // The grids start 20 rows apart at B4: i = 2, the 75 grid, goes to B44.
  for (int i = 0; i < 5; ++i) blocks.push_back({1, "B" + std::to_string(4 + 20 * i), AsySetup::FillGridBuffer(*grids[i])});
  // Block k holds speed step k + 1: the steps run 1 (500 rpm) to 8 (4000 rpm).
  for (int k = 0; k < 8; ++k) blocks.push_back({2, "A" + std::to_string(k * 20 + 5), running.FillGridBuffer(k + 1)});
  blocks.push_back({4, "A3", points.FillExcelText()});
  return blocks;
}

}  // namespace bench
