// The tester window against the simulated controller: 14 live slots in both
// object families, the error-frame channel and a recording.

#include "tests/core/engine/window_ops_fixture.h"

#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/diagnostics/tester/tester_windows_fixture.h"
#include "tests/support/work_dir.h"

namespace {

// The bool parameter picks the controller dialect, which also picks the item indexes: from 0x3250
// when true, from 0x6150 when false.
class TesterOnSimulator : public test::WindowOpsOnBus, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    windows_ = std::make_unique<test::TesterWindows>();  // the real window is the tester port now
  }
  // The windows are dropped before the bus fixture's TearDown, the reverse of the order SetUp
  // builds them.
  void TearDown() override {
    windows_.reset();
    WindowOpsOnBus::TearDown();
  }
  std::unique_ptr<test::TesterWindows> windows_;
};
INSTANTIATE_TEST_SUITE_P(Dialects, TesterOnSimulator, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Sdo20" : "Older"; });

TEST_P(TesterOnSimulator, FourteenLiveSlotsErrorFramesAndARecording) {
  const bool newer = GetParam();
  sim::ControllerConfig c = Controller(newer);
  for (int i = 0; i < 14; ++i) {
    sim::TesterItemConfig item;
    item.index = static_cast<std::uint16_t>((newer ? 0x3250 : 0x6150) + i);
    item.code = 95;
    item.name = "ITEM " + std::to_string(i);
    item.value = static_cast<std::uint32_t>(100 * i);
    item.step = 3;
    item.scale = 1;
    item.itemClass = 0x20;
    c.windowObjects.testerItems.push_back(item);
  }
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadTesterList));
  // Rows 1 to 14 hold the items, so selecting each of them fills slots 0 to 13.
  ASSERT_EQ(TestForm->Test1Grid->rowCount(), 15);
  for (int row = 1; row <= 14; ++row) TestForm->GridSelectCell(TestForm->Test1Grid, 0, row);
  ASSERT_EQ(test::SlotNameText(13), "ITEM 13");

  test::WorkDir dir(false);
  // The responder answers the start button's file request with this path.
  test::Responder().QueueFile(dir / "live.csv");
  TestForm->StartRecordButton->click();
  ASSERT_TRUE(TestForm->Recorder().TesterRecording.load());

  ASSERT_TRUE(AskOperation(Op::TesterLiveValues));
  // Values only show after bus ticks, so the test waits for all 14 slots before comparing them.
  ASSERT_TRUE(TickUntil([] {
    for (int s = 0; s < 14; ++s)
      if (test::SlotValueText(s).empty()) return false;
    return true;
  }));
  for (int s = 0; s < 14; ++s)
    EXPECT_EQ(test::SlotValueText(s), TesterList[static_cast<std::size_t>(s)].ValueText) << s;

  TestForm->StopRecordButton->click();
  // The error-frame channel takes the first free slot: free one first (the
  // item grid is enabled again once the recording stopped).
  TestForm->GridSelectCell(TestForm->Test1Grid, 0, 14);
  TestForm->ErrorFrames1Click();
  // Deselecting row 14 freed slot 13, the only free slot.
  ASSERT_EQ(TestForm->Slots.ErrorFrameSlot, 13);
  const std::uint32_t base = CanFrontEnd::ErrorFrameCount.load();
  ASSERT_TRUE(TickUntil([] { return !test::SlotValueText(13).empty(); }));
  for (int i = 0; i < 5; ++i) CanFrontEnd::ErrorFrameCounter(1);
  // The slot counts from when the channel opened, so five new frames read 5 whatever base was. The
  // base value only appears in the failure message.
  ASSERT_TRUE(TickUntil([] { return test::SlotValueText(13) == "5"; })) << base;

  std::ifstream in(dir / "live.csv");
  std::stringstream text;
  text << in.rdbuf();
  const std::string recorded = text.str();
  // The header row starts with the time column and names the slots in order.
  EXPECT_NE(recorded.find("TIME(sec);ITEM 0;ITEM 1;"), std::string::npos);
  EXPECT_NE(recorded.find("ITEM 13;"), std::string::npos);
  // More than ten lines means rows were written during the live phase, beyond the file head.
  EXPECT_GT(std::count(recorded.begin(), recorded.end(), '\n'), 10);
}

}  // namespace
