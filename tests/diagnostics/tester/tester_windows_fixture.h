#pragma once
// The tester, its settings, the graph and the limit dialog created as the
// program creates them, and taken away again with the engine state they touch.

#include <gtest/gtest.h>

#include <QTableWidget>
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
#include "tests/support/window_test.h"

namespace test {

struct TesterWindows {
  TesterWindows() {
    TestForm = new TTestForm();
    TestAdvanced = new TTestAdvanced();
    GraphForm = new TGraphForm();
    ChangeValueForm = new TChangeValueForm();  // no parent, as the program makes it
  }
  ~TesterWindows() {
    delete ChangeValueForm;
    ChangeValueForm = nullptr;
    delete GraphForm;
    GraphForm = nullptr;
    delete TestAdvanced;
    TestAdvanced = nullptr;
    delete TestForm;
    TestForm = nullptr;
    CanFrontEnd::ErrorFrameCount.store(0);
    CanFrontEnd::AdapterArgs = AdapterOpenArgs{};
    Responder().Clear();
  }
  TesterWindows(const TesterWindows&) = delete;
  TesterWindows& operator=(const TesterWindows&) = delete;
};

inline std::string Cell(QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? ui::FromQString(item->text()) : std::string();
}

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
