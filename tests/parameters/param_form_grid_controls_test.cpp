// The parameter window's in-grid controls switched off and on as a whole
// (the remote protocol's EnableGridControls), through the hook the window
// installs for the file commands.

#include <gtest/gtest.h>

#include <QToolButton>
#include <memory>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "core/engine/main_globals.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace param_form_grid_controls_test {

ParameterRecord GridControlRecord(std::uint8_t menuCode, const char* name) {
  ParameterRecord r;
  r.MenuCode = menuCode;
  r.Kind = ParamKind::Number;
  r.Name = name;
  r.Value = 5;
  r.Raw[0] = 5;
  r.Max = 20;
  r.Class = 0x53;
  r.Scale = 255;
  r.ValueText = "5";
  return r;
}

class GridControls : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetParameterEditingForTesting();
    ResetParameterViewForTesting();
    MenuParameterCount.fill(255);
    form_ = std::make_unique<TParamForm>();
    ParamForm = form_.get();
    SdoSession = 1;
    ControllerConnected = 1;
    {
      auto lock = RecordsLock();
      // Menu 0 holds three rows, menu 1 one.
      ParameterList = {GridControlRecord(4, "A"), GridControlRecord(4, "B"), GridControlRecord(4, "C"),
                       GridControlRecord(8, "D")};
      ParameterCount = 4;
      ParameterListAllocated = 1;
    }
    MenuPresent.fill(0);
    MenuPresent[0] = MenuPresent[1] = 1;
    ParametersLoaded = 1;
    form_->ScriviParametri_corvan(false);
  }
  void TearDown() override {
    ParamForm = nullptr;
    form_.reset();
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
  }
  // The row's +/- buttons are all enabled (true), all disabled (false).
  bool RowEnabled(int menu, int row) {
    QWidget* cell = form_->Grids[static_cast<std::size_t>(menu)]->cellWidget(row, 2);
    EXPECT_NE(cell, nullptr);
    if (!cell) return false;
    const auto buttons = cell->findChildren<QToolButton*>();
    EXPECT_EQ(buttons.size(), 2);
    bool enabled = true;
    for (QToolButton* b : buttons) enabled = enabled && b->isEnabled();
    return enabled;
  }

  test::Saved<std::array<std::uint16_t, kParameterMenuCount>> savedCounts_{MenuParameterCount};
  test::Saved<std::array<std::uint8_t, 15>> savedPresent_{MenuPresent};
  test::Saved<std::uint8_t> savedAsked_{DefaultAskedByUser};
  std::unique_ptr<TParamForm> form_;
};

TEST_F(GridControls, RowsUpToTheMenuCountAndOneMoreFollowTheSwitch) {
  ASSERT_TRUE(ParamFileHooks().EnableGridControls);
  MenuParameterCount[0] = 1;  // rows 1 and 2 of menu 0; menu 1's count is unknown
  ParamFileHooks().EnableGridControls(false);
  EXPECT_FALSE(RowEnabled(0, 1));
  EXPECT_FALSE(RowEnabled(0, 2));
  EXPECT_TRUE(RowEnabled(0, 3));
  EXPECT_TRUE(RowEnabled(1, 1));
  ParamFileHooks().EnableGridControls(true);
  EXPECT_TRUE(RowEnabled(0, 1));
  EXPECT_TRUE(RowEnabled(0, 2));

  // The remote protocol's File Save switches them off before it finalises the file.
  MenuParameterCount[1] = 0;
  SdoSession = 0;
  FileSaveClick(nullptr);
  EXPECT_FALSE(RowEnabled(1, 1));
  EXPECT_EQ(CurrentOperation.load(), Op::ReadDefaultTableLayout);

  // A count beyond the grid's rows reaches no further than the grid.
  MenuParameterCount[0] = 200;
  ParamFileHooks().EnableGridControls(false);
  EXPECT_FALSE(RowEnabled(0, 3));

  // The window takes its hook with it.
  ParamForm = nullptr;
  form_.reset();
  EXPECT_FALSE(ParamFileHooks().EnableGridControls);
}

}  // namespace param_form_grid_controls_test
