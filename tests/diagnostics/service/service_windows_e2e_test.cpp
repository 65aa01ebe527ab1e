// The service windows against the simulated controller (SDO dialect): the
// engine calls the real windows through their ports.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <filesystem>

#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/eeprom_range_form.h"
#include "tests/core/engine/window_ops_fixture.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

using test::FileText;

// Drives the alarm logbook, EEPROM range save, EEPROM cell and RAM cell windows against the
// simulated controller, ticking the engine until each window shows what the controller holds.
// Every test gets a fresh window of each kind, and the shared responder is cleared before and
// after, so queued files and recorded messages never carry from one test into the next. Range
// saves go through StartSave, whose save button stays disabled until the engine has finished. The
// cell windows start their operation with FormActivate and leave it with FormDeactivate.
class ServiceWindowsOnBus : public test::WindowOpsOnBus {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    test::Responder().Clear();
    alarmForm_ = std::make_unique<TAlarmForm>();
    range_ = std::make_unique<TEEpSaveR>();
    eeprom_ = std::make_unique<TE2pForm>();
    ram_ = std::make_unique<TRamForm>();
  }
  void TearDown() override {
    range_.reset();
    ram_.reset();
    eeprom_.reset();
    alarmForm_.reset();
    test::Responder().Clear();
    WindowOpsOnBus::TearDown();
  }

  // A range save through the window: start, end, word cells.
  void StartSave(const std::filesystem::path& file, const char* start, const char* end, bool word) {
    range_->Estart->setText(start);
    range_->Eend->setText(end);
    range_->CWord->setChecked(word);
    // The file is queued before the click so that the prompt the save raises finds its answer
    // waiting.
    test::Responder().QueueFile(file);
    test::Click(range_.get(), "Bsave");
  }

  std::unique_ptr<TAlarmForm> alarmForm_;
  std::unique_ptr<TEEpSaveR> range_;
  std::unique_ptr<TE2pForm> eeprom_;
  std::unique_ptr<TRamForm> ram_;
};

TEST_F(ServiceWindowsOnBus, LogbookReadFillsTheGrid) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.logbook = {{12, 3, -5, 1234}, {120, 1, 80, 99}};
  c.alarmTexts[120] = "MOTOR TEMPERATURE HIGH";
  ASSERT_TRUE(Connect(c));
  alarmForm_->show();
  alarmForm_->FormActivate();
  // Waits both for the logbook to be marked valid and for the engine to be idle again, so the grid
  // is read only after the whole read is over.
  ASSERT_TRUE(TickUntil([] { return AlarmLogValid != 0 && CurrentOperation.load() == Op::None; }));
  const LogbookGrid grid = alarmForm_->GridCells();
  // Row 2 holds the second entry, code 120, with the text the controller gave for it; row 3 lies
  // past the two entries and stays empty.
  EXPECT_EQ(grid[2][1], "MOTOR TEMPERATURE HIGH");
  EXPECT_EQ(grid[2][2], "1");
  EXPECT_TRUE(grid[3][1].empty());
}

TEST_F(ServiceWindowsOnBus, RangeSavesInBothWidthsAndResumesTheCell) {
  test::WorkDir dir{false};
  sim::ControllerConfig c = Controller();
  c.windowObjects.eeprom = {{0x0010, 0x00FF}, {0x0011, 0x1234}, {0x0012, 0xABCD}, {0x0013, 0x0001}};
  ASSERT_TRUE(Connect(c));
  range_->show();
  struct Case {
    const char* start;
    const char* end;
    bool word;
    const char* text;
  } cases[] = {
      {"10", "13", true, "0010;00FF;\r\n0012;ABCD;\r\n"},
      {"0010", "0013", false, "0010;00FF;\r\n0011;1234;\r\n0012;ABCD;\r\n0013;0001;\r\n"},
      {"0013", "0010", false, "0013;0001;\r\n"},  // end below start: one cell
  };
  int n = 0;
  for (const Case& k : cases) {
    // The operation is asked for afresh each case, and after a save it is still EepromCell, so the
    // save hands the cell operation back.
    ASSERT_TRUE(AskOperation(Op::EepromCell));
    const std::filesystem::path file = dir / ("range" + std::to_string(n++) + ".txt");
    StartSave(file, k.start, k.end, k.word);
    EXPECT_FALSE(range_->Bsave->isEnabled());
    ASSERT_TRUE(TickUntil([&] { return range_->Bsave->isEnabled(); })) << k.start;
    EXPECT_EQ(FileText(file), k.text) << k.start;
    EXPECT_EQ(CurrentOperation.load(), Op::EepromCell);
    EXPECT_FALSE(range_->CProgbarEEpDW->isVisible());
  }
  // START shows the last case's start written back in four digits.
  EXPECT_EQ(test::Text(range_.get(), "Estart"), "0013");
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
}

TEST_F(ServiceWindowsOnBus, RangeSaveCutBySilenceKeepsItsLinesAndSaysSo) {
  test::WorkDir dir{false};
  sim::ControllerConfig c = Controller();
  c.faults.silentObjects.push_back([] {
    sim::ObjectSelector s;
    sim::ParseObjectSelector("0x3204.2", s);
    return s;
  }());
  ASSERT_TRUE(Connect(c));
  // Short reply time-out, so the silent cell ends the save within a few ticks.
  ReplyTimeoutTicks = 20;
  range_->show();
  const std::filesystem::path file = dir / "cut.txt";
  StartSave(file, "0100", "0103", false);
  ASSERT_TRUE(TickUntil([&] { return !running(); }));
  EXPECT_TRUE(range_->Bsave->isEnabled());
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(test::WaitFor([] { return !test::Responder().MessageTexts().empty(); }));
  // 0100 to 0103 in bytes is four cells; the first goes unanswered, so none are read, yet the file
  // is still written.
  EXPECT_NE(test::Responder().MessageTexts().back().find("0 of 4 cells"), std::string::npos);
}

TEST_F(ServiceWindowsOnBus, EepromWindowReadsAChangedAddress) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.eeprom = {{0x0010, 0x1111}, {0x0020, 0x2222}};
  ASSERT_TRUE(Connect(c));
  eeprom_->show();
  eeprom_->FormActivate();
  auto* address = test::FindAs<QLineEdit>(eeprom_.get(), "AEepEdit");
  address->setText("0010");
  ASSERT_TRUE(TickUntil([&] { return test::Text(eeprom_.get(), "VEepEdit") == "1111"; }));
  // Changing the address alone is enough for the engine to read the new cell.
  address->setText("0020");
  ASSERT_TRUE(TickUntil([&] { return test::Text(eeprom_.get(), "VEepEdit") == "2222"; }));
  eeprom_->FormDeactivate();
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

TEST_F(ServiceWindowsOnBus, RamWindowReadsBothCellsAtChangedAddresses) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.ram = {{0x1000, 0xCAFE}, {0x1002, 0xBEEF}, {0x2000, 0x1234}};
  ASSERT_TRUE(Connect(c));
  ram_->show();
  ram_->FormActivate();
  auto* first = test::FindAs<QLineEdit>(ram_.get(), "ARam1Edit");
  auto* second = test::FindAs<QLineEdit>(ram_.get(), "ARam2Edit");
  first->setText("1000");
  second->setText("1002");
  ASSERT_TRUE(TickUntil([&] {
    return test::Text(ram_.get(), "VRam1Edit") == "CAFE" && test::Text(ram_.get(), "VRam2Edit") == "BEEF";
  }));
  // Only the second address changes; the first cell keeps its value.
  second->setText("2000");
  ASSERT_TRUE(TickUntil([&] { return test::Text(ram_.get(), "VRam2Edit") == "1234"; }));
  EXPECT_EQ(test::Text(ram_.get(), "VRam1Edit"), "CAFE") << "the first cell is still read";
  ram_->FormDeactivate();
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

}  // namespace
