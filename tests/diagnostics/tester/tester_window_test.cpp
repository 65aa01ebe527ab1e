// The tester window, its recording and settings, driven by control names
// over the engine's state, offscreen.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/language_texts.h"
#include "platform/ui/form_timer.h"
#include "tests/diagnostics/tester/tester_windows_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using test::Cell;
using test::SlotNameText;
using test::SlotValueText;

// Each test starts from the engine state at program start with fresh windows. The helpers write
// that global state directly instead of reading it from a controller.
class TesterWindow : public test::TesterWindowsTest {
 protected:
  // A loaded list of `names` with the SDO protocol.
  static void LoadList(const std::vector<std::string>& names) {
    SdoSession.store(1);
    // One record beyond the names, left empty. TesterItemCount below counts only the named ones.
    TesterList.assign(names.size() + 1, ParameterRecord{});
    for (std::size_t i = 0; i < names.size(); ++i) TesterList[i].Name = names[i];
    TesterItemCount = static_cast<std::uint16_t>(names.size());
    // Marked loaded before the grid is filled, so the window treats the list as read.
    TesterLoaded.store(1);
    TestForm->FillTesterItemList();
  }
  // Sets both texts of an item. The recording test shows the number text is what gets written (40
  // for a shown 40 C).
  static void Value(int item, const std::string& number, const std::string& shown) {
    TesterList[static_cast<std::size_t>(item)].NumberText = number;
    TesterList[static_cast<std::size_t>(item)].ValueText = shown;
  }
  // Clicks column 0 of a Test1Grid row. Row r holds list item r − 1, and row 0 selects nothing.
  static void ClickRow(int row) { TestForm->GridSelectCell(TestForm->Test1Grid, 0, row); }
};

TEST_F(TesterWindow, ActivationAsksForTheListOrTheValuesAndWaitsWhenBusy) {
  struct Case {
    const char* what;
    bool loaded;
    OperationCode current;
    OperationCode currentAfter;
    std::uint32_t pendingAfter;
    bool gridEnabled;
  };
  // When idle, activation starts the operation itself: reading the list, or the live values once
  // loaded. When busy, it only adds the matching request bit and leaves the current operation
  // running. The grid is enabled only when live values actually start.
  const Case cases[] = {
      {"idle, list missing", false, Op::None, Op::ReadTesterList, 0, false},
      {"busy, list missing", false, Op::ReadParameterList, Op::ReadParameterList, Req::ReadTesterList, false},
      {"idle, list loaded", true, Op::None, Op::TesterLiveValues, 0, true},
      {"busy, list loaded", true, Op::ReadParameterList, Op::ReadParameterList, Req::TesterLiveValues, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset each case so no pending bits from the previous case remain.
    ResetWindowRequestsForTesting();
    engine::InstallWindowOperations();
    ControllerConnected.store(1);
    if (c.loaded) LoadList({"SPEED"});
    // Set again after LoadList, because LoadList always marks the list loaded.
    TesterLoaded.store(c.loaded ? 1 : 0);
    // Disabled first, so the check below shows that activation itself enabled the grid.
    TestForm->Test1Grid->setEnabled(false);
    CurrentOperation.store(c.current);
    PendingRequests.store(0);
    TestForm->FormActivate();
    EXPECT_EQ(CurrentOperation.load(), c.currentAfter);
    EXPECT_EQ(PendingRequests.load() & (Req::ReadTesterList | Req::TesterLiveValues), c.pendingAfter);
    EXPECT_EQ(TestForm->Test1Grid->isEnabled(), c.gridEnabled);
    EXPECT_TRUE(TestForm->StartRecordButton->isEnabled());
    EXPECT_FALSE(TestForm->StopRecordButton->isEnabled());
    // Leaving the window gives the live values back and withdraws its requests.
    TestForm->FormDeactivate();
    // Whatever the case, deactivation must leave the live values, clear both request bits and
    // disable the grid again.
    EXPECT_NE(CurrentOperation.load(), Op::TesterLiveValues);
    EXPECT_EQ(PendingRequests.load() & (Req::ReadTesterList | Req::TesterLiveValues), 0u);
    EXPECT_FALSE(TestForm->Test1Grid->isEnabled());
  }
}

// Row 2 holds item 1, which takes slot 0. A parseable number reaches the tester chart and the
// graph window. An unreadable one only updates the grid text, so the point count stays at 1.
TEST_F(TesterWindow, ValuesReachGridChartsAndAnUnreadableNumberIsOnlyShown) {
  LoadList({"SPEED", "BATTERY CURRENT", "MOTOR TEMP"});
  ClickRow(2);
  EXPECT_EQ(SlotNameText(0), "BATTERY CURRENT");
  EXPECT_TRUE(TestForm->EnlargeButton->isEnabled());
  ASSERT_EQ(TestForm->GetSlotItem(0), std::optional<std::int32_t>(1));

  Value(1, "12.5 A", "12.5 A");
  TestForm->UpdateTesterSlot(0);
  EXPECT_EQ(SlotValueText(0), "12.5 A");
  ASSERT_EQ(TestForm->Chart1->Points(0).Size(), 1u);
  EXPECT_DOUBLE_EQ(TestForm->Chart1->Points(0).Points()[0].y, 12.5);
  // The graph window receives the same point as the tester chart.
  EXPECT_EQ(GraphForm->Chart1->Points(0).Size(), 1u);

  Value(1, "n/a", "n/a");
  TestForm->UpdateTesterSlot(0);
  EXPECT_EQ(SlotValueText(0), "n/a");
  EXPECT_EQ(TestForm->Chart1->Points(0).Size(), 1u);

  // A frozen graph: values still reach the grid, no chart gets a point.
  GraphForm->BgoClick();
  // With the graph frozen by BgoClick, the grid still shows 13 A while the tester chart keeps its
  // single point.
  Value(1, "13 A", "13 A");
  TestForm->UpdateTesterSlot(0);
  EXPECT_EQ(SlotValueText(0), "13 A");
  EXPECT_EQ(TestForm->Chart1->Points(0).Size(), 1u);
  GraphForm->close();  // closing resumes
  EXPECT_TRUE(GraphForm->Running());

  // Clicking the row again frees the slot; the title row selects nothing.
  ClickRow(2);
  // Emptying the only slot also disables the enlarge button.
  EXPECT_EQ(SlotNameText(0), "");
  EXPECT_FALSE(TestForm->EnlargeButton->isEnabled());
  ClickRow(0);
  EXPECT_FALSE(TestForm->Slots.AnyInUse());
}

// Enabling error frames in the adapter arguments makes the ErrorFrames1 action visible on
// activation. With SPEED in slot 0, the channel takes slot 1. Each update shows the frames counted
// since the previous one: 0→7 shows 7, 7→10 shows 3, 10→10 shows 0, and 10→2, a counter reset,
// shows 2.
TEST_F(TesterWindow, ErrorFrameChannelCountsSinceItsLastUpdate) {
  LoadList({"SPEED"});
  CanFrontEnd::AdapterArgs.errorFrames = 1;
  TestForm->FormActivate();
  EXPECT_TRUE(TestForm->ErrorFrames1->isVisible());
  ClickRow(1);
  Value(0, "1", "1 rpm");
  TestForm->ErrorFrames1->trigger();
  const int slot = TestForm->Slots.ErrorFrameSlot;
  ASSERT_EQ(slot, 1);
  EXPECT_EQ(SlotNameText(slot), "ERROR FRAMES");
  const std::pair<std::uint32_t, const char*> steps[] = {{7, "7"}, {10, "3"}, {10, "0"}, {2, "2"}};
  for (const auto& [counter, shown] : steps) {
    CanFrontEnd::ErrorFrameCount.store(counter);
    // Updating slot 0 also refreshes the error-frame cell from the counter.
    TestForm->UpdateTesterSlot(0);
    EXPECT_EQ(SlotValueText(slot), shown) << counter;
  }
  // Triggering the action again takes the channel out of its slot.
  TestForm->ErrorFrames1->trigger();
  EXPECT_EQ(TestForm->Slots.ErrorFrameSlot, -1);
}

// Reads the file in binary, so each line's \r stays for the caller to strip.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starting with no slot in use shows one message and asks for no file. A path in a missing
// directory fails to open with one message and leaves start enabled. With a good path, start and
// stop swap, and close stays disabled until stop.
TEST_F(TesterWindow, RecordingWritesHeadAndRowsAndRefusesWhatItCannotDo) {
  test::WorkDir dir(false);
  const auto file = dir.Path() / "rec.csv";
  // No slot in use: a message, no file dialog, no file.
  TestForm->StartRecordButton->click();
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_EQ(test::Responder().MessageTexts()[0], std::string(BuiltInLanguageText(TxtNoTesterItem)));

  LoadList({"SPEED", "TEMP"});
  ClickRow(1);
  ClickRow(2);
  // A file that cannot be opened: said so, and the window stays idle.
  test::Responder().Clear();
  // The responder answers the next file dialog with this path, whose directory does not exist.
  test::Responder().QueueFile(dir.Path() / "missing" / "rec.csv");
  TestForm->StartRecordButton->click();
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_TRUE(TestForm->StartRecordButton->isEnabled());
  EXPECT_FALSE(TestForm->StopRecordButton->isEnabled());

  test::Responder().QueueFile(file);
  TestForm->StartRecordButton->click();
  EXPECT_FALSE(TestForm->StartRecordButton->isEnabled());
  EXPECT_FALSE(TestForm->TestClose->isEnabled());
  EXPECT_TRUE(TestForm->StopRecordButton->isEnabled());
  // Each update writes a row. The first row has TEMP still 0; the second has both values.
  Value(0, "1.5 km/h", "1.5 km/h");
  TestForm->UpdateTesterSlot(0);
  Value(1, "40", "40 C");
  TestForm->UpdateTesterSlot(1);
  TestForm->StopRecordButton->click();
  EXPECT_TRUE(TestForm->TestClose->isEnabled());

  const std::string text = ReadAll(file);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    all.push_back(line);
  }
  // Four head lines beginning with [Info], then the column titles ending in ';', then one row per
  // update.
  ASSERT_EQ(all.size(), 7u) << text;
  EXPECT_EQ(all[0], "[Info]");
  EXPECT_EQ(all[4], "TIME(sec);SPEED;TEMP;");
  // Decimals use the system locale's decimal mark, so 1.5 is matched with that separator.
  const char sep = ui::FromQString(QLocale::system().decimalPoint()).front();
  EXPECT_NE(all[5].find(std::string(";1") + sep + "5;0;"), std::string::npos) << all[5];
  EXPECT_NE(all[6].find(std::string(";1") + sep + "5;40;"), std::string::npos) << all[6];
}

// UpDown1 sets the minimum step in ms and UpDown2 the time limit in s, and OK takes them over.
// Recording then runs a 100 ms stop timer, so 10 s is 100 ticks. After 99 ticks the recording
// still runs; the 100th ends it with the progress bar full.
TEST_F(TesterWindow, SettingsWindowSetsStepAndTimeLimit) {
  LoadList({"SPEED"});
  ClickRow(1);
  TestForm->Button1->click();
  ASSERT_TRUE(TestAdvanced->isVisible());
  EXPECT_FALSE(TestForm->TestClose->isEnabled());
  test::CheckLayout(TestAdvanced, "TesterAdvanced");
  TestAdvanced->UpDown1->setValue(250);
  TestAdvanced->UpDown2->setValue(10);
  EXPECT_EQ(test::Text(TestAdvanced, "Samples"), "10");
  TestAdvanced->Ok_Button->click();
  EXPECT_FALSE(TestAdvanced->isVisible());
  EXPECT_TRUE(TestForm->TestClose->isEnabled());
  EXPECT_EQ(TestForm->Recorder().MinimumStepMs, 250);
  EXPECT_EQ(TestForm->Recorder().MaximumTimeS, 10);

  test::WorkDir dir(false);
  test::Responder().QueueFile(dir.Path() / "limit.csv");
  TestForm->StartRecordButton->click();
  ASSERT_TRUE(TestForm->TimerStopData->Enabled());
  EXPECT_EQ(TestForm->TimerStopData->interval(), 100);
  EXPECT_TRUE(TestForm->ProgressRecTestCtl->isVisibleTo(TestForm));
  for (int tick = 0; tick < 99; ++tick) TestForm->TimerStopDataTimer();
  EXPECT_TRUE(TestForm->Recorder().TesterRecording.load());
  TestForm->TimerStopDataTimer();
  EXPECT_FALSE(TestForm->Recorder().TesterRecording.load());
  EXPECT_EQ(TestForm->ProgressRecTestCtl->value(), 100);
  EXPECT_FALSE(TestForm->TimerStopData->Enabled());
}

// PDO values arrive from a worker thread; the window handles them on its own.
TEST_F(TesterWindow, ValuesFromAnotherThreadAreHandedOver) {
  // The PDO slot is set up on the main thread. The worker only looks it up and passes values.
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 3, "PDO SPEED");
  constexpr int kValues = 500;
  // ShowSlotValue is called 500 times from the worker, and the window hands each value over to its
  // own thread. The test waits for the last text, then expects all 500 points.
  std::thread worker([] {
    for (int i = 1; i <= kValues; ++i) {
      const int slot = TestForm->Slots.FindSlot(TesterSlotKind::PdoItem, 3);
      TestForm->ShowSlotValue(slot, std::to_string(i), i);
    }
  });
  worker.join();
  ASSERT_TRUE(test::WaitFor([] { return SlotValueText(0) == std::to_string(kValues); }));
  EXPECT_EQ(TestForm->Chart1->Points(0).Size(), static_cast<std::size_t>(kValues));
}

// Points and cell texts are written straight into the chart and grid, not through the slots, to
// get a fixed picture for the layout check.
TEST_F(TesterWindow, PictureWithFiveLiveCurves) {
  LoadList({"MOTOR SPEED", "BATTERY CURRENT", "MOTOR TEMP", "BATTERY VOLTAGE", "ACCELERATOR"});
  for (int row = 1; row <= 5; ++row) ClickRow(row);
  TestForm->AlSecLabel->setText("NO ALARM");
  TestForm->show();
  GraphForm->ResetPointButtonClick();
  for (int step = 0; step < 60; ++step)
    for (int item = 0; item < 5; ++item) {
      // Each curve is offset by 20 × item and swings by ±10, so the five curves stay apart. x runs
      // from 0 to 29.5 s in 0.5 s steps.
      const double v = 20 * item + 10 * std::sin(step / 6.0 + item);
      TestForm->Chart1->AddPoint(item, step * 0.5, v);
      const std::string text = std::to_string(static_cast<int>(v));
      const SlotCell cell = SlotCellOf(item);
      TestForm->Test2Grid->item(cell.row, cell.valueColumn)->setText(QString::fromStdString(text));
    }
  TestForm->Chart1->Redraw();
  test::Pump();
  test::CheckLayout(TestForm, "TesterWindow");
  TestForm->close();
}

}  // namespace
