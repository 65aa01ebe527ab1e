#pragma once
// The tester, its settings, the graph and the limit dialog created as the
// program creates them, and taken away again with the engine state they touch;
// a fixture of them on the engine's state as at program start.

#include <gtest/gtest.h>

#include <QTableWidget>
#include <memory>
#include <string>

#include "core/can/front_end.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/live_chart.h"
#include "diagnostics/tester/tester_advanced.h"
#include "diagnostics/tester/tester_form.h"
#include "platform/ui/cp1252.h"
#include "tests/support/tester_windows.h"
#include "tests/support/window_test.h"

namespace test {

struct TesterWindows : TesterWindowSet {
  ~TesterWindows() {
    CanFrontEnd::ErrorFrameCount.store(0);
    CanFrontEnd::AdapterArgs = AdapterOpenArgs{};
    Responder().Clear();
  }
};

// The windows on the engine's state as at program start, set back after.
class TesterWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    windows_ = std::make_unique<TesterWindows>();
  }
  void TearDown() override {
    windows_.reset();
    ResetEngineState();
  }

  std::unique_ptr<TesterWindows> windows_;

 private:
  static void ResetEngineState() {
    ResetWindowRequestsForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
  }
};

// The value cell of a slot in Test2Grid.
inline std::string SlotValueText(int slot) {
  const SlotCell cell = SlotCellOf(slot);
  return Cell(TestForm->Test2Grid, cell.row, cell.valueColumn);
}
inline std::string SlotNameText(int slot) {
  const SlotCell cell = SlotCellOf(slot);
  return Cell(TestForm->Test2Grid, cell.row, cell.nameColumn);
}

}  // namespace test
