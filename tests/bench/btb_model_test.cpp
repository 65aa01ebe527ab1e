// The back-to-back scheduler driven tick by tick with hand-made frames.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bench/btb_config_file.h"
#include "bench/btb_model.h"
#include "tests/bench/test_frames.h"

namespace {

using bench_test::Frame;
using bench::BtbScheduler;
using bench::BtbState;

// Records one panel callback and its two integer arguments. The defaulted == lets whole vectors of
// calls be compared in order.
struct PanelCall {
  std::string what;
  int a;
  int b;
  bool operator==(const PanelCall&) const = default;
};

struct BtbHarness {
  BtbHarness() {
    // Every panel callback only appends to calls, so a test can check the exact sequence the
    // scheduler made. setRunning's bool is stored as 1 or 0.
    btb.panel.setNodeTag = [this](int node) { calls.push_back({"tag", node, 0}); };
    btb.panel.sendMsg = [this](int kind, int value) { calls.push_back({"send", kind, value}); };
    btb.panel.setRunning = [this](int slot, bool on) { calls.push_back({"run", slot, on ? 1 : 0}); };
  }

  // Both controllers report speeds (0.1 Hz, as the bytes carry them) and a
  // clean TPDO2; then one tick.
  void Tick(int speed1, int speed2, bool pdo1 = true, bool pdo2 = true) {
    // The cast to uint16 makes a negative speed two's complement: -300 becomes 0xFED4, which goes
    // out as bytes 0xD4 and 0xFE.
    const auto s1 = static_cast<std::uint16_t>(speed1), s2 = static_cast<std::uint16_t>(speed2);
    if (pdo1) {
      // These are the TPDO1 identifiers of nodes 1 and 8 (0x180 + node). The speed sits
      // little-endian in bytes 0 and 1.
      btb.UpdateDataControlFromCan(Frame(0x181, {std::uint8_t(s1), std::uint8_t(s1 >> 8), 0, 0, 0, 0, 0, 40}), true);
      btb.UpdateDataControlFromCan(Frame(0x188, {std::uint8_t(s2), std::uint8_t(s2 >> 8), 0, 0, 0, 0, 0, 40}), true);
    }
    if (pdo2) {
      // These are the TPDO2 frames. Byte 2 is the motor temperature plus 40, so 60 means 20 °C.
      // Byte 3 is the controller temperature, here 30 °C. Bytes 0 and 1, the warning, stay 0.
      btb.UpdateDataControlFromCan(Frame(0x281, {0, 0, 60, 30}), true);
      btb.UpdateDataControlFromCan(Frame(0x288, {0, 0, 60, 30}), true);
    }
    // The tick runs only after both controllers' frames are in, so it sees fresh data from each.
    btb.TimerSchedulerTimer();
  }

  // After the start click, the first tick handles INIT and the second START. Row 0 is then
  // running.
  void StartToRunningStart() {
    btb.BstartClick();
    Tick(0, 0);  // INIT
    Tick(0, 0);  // START
    ASSERT_EQ(btb.state, BtbState::RunningStart);
  }

  BtbScheduler btb;
  std::vector<PanelCall> calls;
};

// Mixing in the harness lets each TEST_F body call Tick and read btb and calls directly.
class BtbRun : public ::testing::Test, public BtbHarness {};

// A new scheduler has Stop as its command and no row chosen (-1). Its nodes are 1 and 8.
TEST_F(BtbRun, ConstructionLeavesStopPendingAndDefaults) {
  EXPECT_FALSE(btb.stopEnabled);
  EXPECT_EQ(btb.command, bench::BtbSchedulerCommand::Stop);
  EXPECT_EQ(btb.currentRow, -1);
  EXPECT_EQ(btb.controllers[0].node, 1);
  EXPECT_EQ(btb.controllers[1].node, 8);
  EXPECT_EQ(btb.grid.mark[0], bench::MasterMark::C2);
  EXPECT_EQ(btb.grid.mark[1], bench::MasterMark::C1);
}

TEST_F(BtbRun, StartSendsLifeTimesNmtAndStartsTheFourSenders) {
  StartToRunningStart();
  // For each node: its tag, then sends of kinds 3 and 4 with 31. After both nodes come one kind-0
  // send with 1 and the four sender slots switched on.
  const std::vector<PanelCall> expected = {
      {"tag", 1, 0},  {"send", 3, 31}, {"send", 4, 31}, {"tag", 8, 0},   {"send", 3, 31}, {"send", 4, 31},
      {"send", 0, 1}, {"run", 0, 1},   {"run", 1, 1},   {"run", 2, 1},   {"run", 3, 1}};
  EXPECT_EQ(calls, expected);
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(btb.btbPdoActive[slot], 1);
  EXPECT_EQ(btb.currentRow, 0);
}

TEST_F(BtbRun, RowWalksSteadyTonToffWithItsLimitBytes) {
  StartToRunningStart();
  // Row 0: controller 1 driven at 50 Hz (500), controller 2 brakes.
  for (int i = 0; i < 30; ++i) {
    Tick(500, 0);
    ASSERT_EQ(btb.state, BtbState::RunningStart) << i;
  }
  EXPECT_EQ(btb.status, "RUNNING START CYCLE:0:0");
  EXPECT_EQ(btb.drives[0].speedSetPoint, 500);
  EXPECT_EQ(btb.drives[1].speedSetPoint, 1);
  EXPECT_EQ(btb.drives[1].limitByte1, 1);
  Tick(500, 0);  // the 31st steady tick
  EXPECT_EQ(btb.state, BtbState::SteadyTon);

  int tonTicks = 0;
  // The 500-tick cap ends the loop if SteadyTon never ends.
  while (btb.state == BtbState::SteadyTon && tonTicks < 500) {
    Tick(500, 0);
    ++tonTicks;
  }
  EXPECT_EQ(tonTicks, 111);  // Ton 10 s: ends when the whole seconds exceed 10
  // During Ton the braking drive's first limit byte is 51. Once in Toff, that drive's second limit
  // byte is 2 and the driven one's first is 255.
  EXPECT_EQ(btb.drives[1].limitByte1, 51);
  Tick(500, 0);
  EXPECT_EQ(btb.status, "RUNNING STEADY TOFF CYCLE:0:0");
  EXPECT_EQ(btb.drives[1].limitByte2, 2);
  EXPECT_EQ(btb.drives[0].limitByte1, 255);
}

TEST_F(BtbRun, AlarmsStopWithTheirTextsAndFireTheCanDebugTrigger) {
  struct Case {
    const char* name;
    std::function<void(BtbHarness&)> inject;
    // The number of times inject runs before the Stop state is expected.
    int ticks;  // ticks until the stop shows
    std::string status;
  };
  // A missing TPDO1 stops the run after 6 ticks and a missing TPDO2 after 21. An emergency frame
  // stops it on the next tick. 0x088 is node 8's own emergency, and 0x082 comes from node 1 + 1,
  // the "US" one.
  const std::vector<Case> cases = {
      {"pdo1 missing", [](BtbHarness& t) { t.Tick(500, 0, false, true); }, 6, "STOP ALARM NO CANMSG PDO1 CONTROLLER1"},
      {"pdo2 missing", [](BtbHarness& t) { t.Tick(500, 0, true, false); }, 21, "STOP ALARM NO CANMSG PDO2 CONTROLLER1"},
      {"emcy of node 8",
       [](BtbHarness& t) {
         t.btb.UpdateDataControlFromCan(Frame(0x088, {0, 0, 0, 0x21}), true);
         t.Tick(500, 0);
       },
       1, "STOP ALARM EMGY UM CONTROLLER2"},
      {"emcy us of node 1",
       [](BtbHarness& t) {
         t.btb.UpdateDataControlFromCan(Frame(0x082, {0, 0, 0, 5}), true);
         t.Tick(500, 0);
       },
       1, "STOP ALARM EMGY US CONTROLLER1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BtbHarness t;
    t.StartToRunningStart();
    // With the CAN debug armed, the alarm stop also sets canDebugTrigger, which is checked below.
    t.btb.canDebugArmed = 1;
    for (int i = 0; i < c.ticks; ++i) c.inject(t);
    EXPECT_EQ(t.btb.state, BtbState::Stop);
    EXPECT_EQ(t.btb.canDebugTrigger, 1);
    // Clearing calls leaves only what the next tick does, so its first call can be checked on its
    // own.
    t.calls.clear();
    // The tick after the stop shows the red alarm text, goes Idle and turns the timer off. It
    // first sends kind 0 with 128, where 1 was sent at start, and switches all four senders off.
    t.Tick(0, 0);
    EXPECT_EQ(t.btb.status, c.status);
    EXPECT_TRUE(t.btb.statusRed);
    EXPECT_EQ(t.btb.state, BtbState::Idle);
    EXPECT_FALSE(t.btb.timerEnabled);
    EXPECT_EQ(t.calls.front(), (PanelCall{"send", 0, 128}));
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(t.btb.btbPdoActive[slot], 0);
  }
}

// The controllers keep reporting speed 0, so row 0 never settles. transitionTicks starts at 200,
// so the alarm comes on the 201st tick.
TEST_F(BtbRun, TransitionTimesOutOnThe201stTick) {
  StartToRunningStart();
  for (int i = 0; i < 200; ++i) Tick(0, 0);
  EXPECT_EQ(btb.state, BtbState::RunningStart);
  Tick(0, 0);
  EXPECT_EQ(btb.alarmText, "ALARM EXCEED 20s in TRANSITION STATE");
}

TEST_F(BtbRun, ReverseRowBecomesSteadyOnTheSignedSpeed) {
  // Cell [0][1] is row 0's speed. A negative value asks for reverse, and the set point is in 0.1
  // Hz, so -30 gives -300.
  btb.grid.cells[0][1] = "-30";
  StartToRunningStart();
  CanFrame pdo;
  btb.GetTxPdo(0, pdo);  // sets the reverse set-point once the tick ran
  for (int i = 0; i < 31; ++i) Tick(-300, 0);
  EXPECT_EQ(btb.state, BtbState::SteadyTon);
  ASSERT_TRUE(btb.GetTxPdo(0, pdo));
  // Bytes 0 and 1 carry only the size of the set point, 300. The direction is in the control word:
  // 0x0017 is the reverse pattern, also seen for -500 below. Bit 15 is masked because it flips
  // from call to call.
  EXPECT_EQ(pdo.data[0] | (pdo.data[1] << 8), 300);
  EXPECT_EQ((pdo.data[2] | (pdo.data[3] << 8)) & 0x7FFF, 0x0017);
}

TEST_F(BtbRun, PauseTextsNumberControllersFromZero) {
  struct Case {
    int controller;
    std::vector<std::uint8_t> pdo2;
    std::string text;
  };
  // Motor temperature byte 160 (120 °C) and controller temperature 75 each cause a pause. 159 (119
  // °C) and 74 do not. Any nonzero warning pauses too, and 0x1234 prints as 4660.
  const std::vector<Case> cases = {
      {0, {0, 0, 160, 30}, "PAUSE MOTOR TEMPERATURE CONTROLLER0"},  // 160 - 40 = 120
      {1, {0, 0, 60, 75}, "PAUSE TEMPERATURE CONTROLLER1"},
      {1, {0x34, 0x12, 60, 30}, "PAUSE WARNING 4660 CONTROLLER1"},
      {0, {0, 0, 159, 74}, ""},
  };
  for (const auto& c : cases) {
    BtbScheduler s;
    // CheckControlPause works from the decoded values alone, so a new scheduler needs no start.
    s.UpdateDataControlFromCan(Frame(c.controller == 0 ? 0x281 : 0x288, c.pdo2), true);
    EXPECT_EQ(s.CheckControlPause(), c.text);
  }
}

TEST_F(BtbRun, PauseWaitsForCoolingThenResumesTheRow) {
  StartToRunningStart();
  for (int i = 0; i < 31; ++i) Tick(500, 0);
  // Byte 165 is 125 °C on the second controller. The pause text calls it CONTROLLER1 because it
  // counts from zero.
  btb.UpdateDataControlFromCan(Frame(0x288, {0, 0, 165, 30}), true);
  btb.TimerSchedulerTimer();
  EXPECT_EQ(btb.state, BtbState::Pause);
  EXPECT_EQ(btb.pauseText, "PAUSE MOTOR TEMPERATURE CONTROLLER1");
  // 0x01F4 is 500. With these speeds and 61 °C, the pause stays and the driven set point is held
  // at 0.
  btb.UpdateDataControlFromCan(Frame(0x181, {0xF4, 1, 0, 0, 0, 0, 0, 0}), true);
  btb.UpdateDataControlFromCan(Frame(0x188, {0, 0, 0, 0, 0, 0, 0, 0}), true);
  btb.UpdateDataControlFromCan(Frame(0x288, {0, 0, 101, 30}), true);  // 61 °C: still above restart
  btb.TimerSchedulerTimer();
  EXPECT_EQ(btb.state, BtbState::Pause);
  EXPECT_EQ(btb.drives[0].speedSetPoint, 0);
  // Tick sends byte 60, which is 20 °C. That is below the restart level, so the row starts again.
  Tick(500, 0);  // 20 °C
  EXPECT_EQ(btb.state, BtbState::RunningStart);
}

TEST_F(BtbRun, UserPauseAndResume) {
  StartToRunningStart();
  Tick(500, 0);
  btb.BpauseClick();
  // The pause click takes effect on the next tick. Then only Start is enabled.
  Tick(500, 0);
  EXPECT_EQ(btb.status, "PAUSE USER");
  EXPECT_TRUE(btb.startEnabled);
  EXPECT_FALSE(btb.stopEnabled);
  EXPECT_FALSE(btb.pauseEnabled);
  btb.BstartClick();
  Tick(500, 0);
  EXPECT_EQ(btb.state, BtbState::RunningStart);
}

TEST_F(BtbRun, InitStartsANewRunFromClearCounts) {
  StartToRunningStart();
  // 31 ticks reach SteadyTon, and 40 more give phaseTicks a count that the restart must clear.
  for (int i = 0; i < 31 + 40; ++i) Tick(500, 0);
  ASSERT_EQ(btb.state, BtbState::SteadyTon);
  ASSERT_GT(btb.phaseTicks, 0u);
  btb.BstopClick();
  // The stop tick comes before the new start, so INIT runs again from Idle.
  Tick(500, 0);
  btb.BstartClick();
  Tick(500, 0);
  EXPECT_EQ(btb.phaseTicks, 0u);
  EXPECT_EQ(btb.cyclesDone, 0u);
  EXPECT_EQ(btb.sleepRemainingTicks, 0u);
  EXPECT_EQ(btb.transitionTicks, 200);
}

TEST_F(BtbRun, GridFaultsStopAtInit) {
  struct Case {
    std::function<void(BtbScheduler&)> edit;
    std::string status;
  };
  const std::vector<Case> cases = {
      {[](BtbScheduler& s) { s.grid.cells[2][5] = "1 0"; }, "STOP Error on  Grid's values"},
      {[](BtbScheduler& s) {
         for (auto& row : s.grid.cells)
           for (int c = 1; c <= 7; ++c) row[c] = "0";
       },
       "STOP DataGrid's values null time"},
  };
  for (const auto& c : cases) {
    BtbHarness t;
    c.edit(t.btb);
    t.btb.BstartClick();
    // Two ticks reach INIT, where the grid is checked.
    t.Tick(0, 0);
    t.Tick(0, 0);
    EXPECT_EQ(t.btb.status, c.status);
  }
}

TEST(BtbNextCycle, StepsToTheNextUsableRowAndWraps) {
  struct Case {
    std::vector<int> usable;
    int from;
    bool found;
    int row;
  };
  // A row is usable when its cycles count is above 0. The search starts after from and wraps past
  // the end, and -1 starts at row 0. A lone usable row is found again from itself. With none
  // usable, the result is false and currentRow stays as it was.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, -1, true, 0}, {{0, 1, 2, 3}, 3, true, 0}, {{2}, -1, true, 2},
      {{2}, 2, true, 2},           {{1, 3}, 1, true, 3},       {{}, 1, false, 1},
  };
  for (const auto& c : cases) {
    BtbScheduler s;
    for (auto& row : s.rows) row.cycles = 0;
    for (int r : c.usable) s.rows[r].cycles = 3;
    s.currentRow = c.from;
    EXPECT_EQ(s.GetNextCycle(), c.found);
    EXPECT_EQ(s.currentRow, c.row);
  }
  BtbScheduler s;
  s.rows = {};
  // With both Ton and Toff at 0, row 1 is passed over even though its other fields are reset.
  s.rows[1].tonSeconds = 0;
  s.rows[1].toffSeconds = 0;
  s.currentRow = 0;
  EXPECT_TRUE(s.GetNextCycle());
  EXPECT_EQ(s.currentRow, 2);  // Ton + Toff 0 is not usable
}

TEST(BtbFrames, RpdoFramesOfTheFourSlots) {
  struct Case {
    int setPoint;
    std::uint16_t first, second;
  };
  // The control word is 0x0007 at rest, 0x000F forward and 0x0017 reverse. The second call on the
  // same slot sets bit 15.
  const std::vector<Case> cases = {{0, 0x0007, 0x8007}, {500, 0x000F, 0x800F}, {-500, 0x0017, 0x8017}};
  for (const auto& c : cases) {
    BtbScheduler s;
    s.drives[1].speedSetPoint = c.setPoint;
    CanFrame f;
    // Slot 2 is drive 1's speed frame on 0x208 (0x200 + node 8).
    ASSERT_TRUE(s.GetTxPdo(2, f));
    EXPECT_EQ(f.identifier, 0x208u);
    EXPECT_EQ(f.length, 8);
    EXPECT_EQ(f.data[0] | (f.data[1] << 8), std::abs(c.setPoint));
    EXPECT_EQ(f.data[2] | (f.data[3] << 8), c.first);
    s.GetTxPdo(2, f);
    EXPECT_EQ(f.data[2] | (f.data[3] << 8), c.second);
  }
  BtbScheduler s;
  s.drives[0].limitByte1 = 51;
  s.drives[0].limitByte2 = 2;
  CanFrame f;
  // Slot 1 carries drive 0's two limit bytes on 0x301. Slots outside 0 to 3 give no frame.
  ASSERT_TRUE(s.GetTxPdo(1, f));
  EXPECT_EQ(f.identifier, 0x301u);
  EXPECT_EQ(f.data[0], 51);
  EXPECT_EQ(f.data[1], 2);
  EXPECT_FALSE(s.GetTxPdo(4, f));
  EXPECT_FALSE(s.GetTxPdo(-1, f));
}

TEST(BtbFrames, DecoderTakesItsControllersFramesWhileVisible) {
  BtbScheduler s;
  // The return value is the controller index. Bytes 0xE8 and 0x03 give speed 1000, and byte 7 at
  // 201 gives current 100.
  EXPECT_EQ(s.UpdateDataControlFromCan(Frame(0x181, {0xE8, 3, 0, 0, 0, 0, 0, 201}), true), 0);
  EXPECT_EQ(s.controllers[0].speed, 1000);
  EXPECT_EQ(s.controllers[0].current, 100);
  // The warning 0x0102 is read little-endian from bytes 0 and 1. Motor byte 10 minus 40 is -30.
  // Byte 0xF6 is read signed as -10.
  EXPECT_EQ(s.UpdateDataControlFromCan(Frame(0x288, {0x02, 0x01, 10, 0xF6}), true), 1);
  EXPECT_EQ(s.controllers[1].warning, 0x102);
  EXPECT_EQ(s.controllers[1].motorTemperature, -30);
  EXPECT_EQ(s.controllers[1].temperature, -10);
  // Hidden window, another node, extended and remote frames: nothing taken.
  EXPECT_EQ(s.UpdateDataControlFromCan(Frame(0x081, {0, 0, 0, 9}), false), -1);
  EXPECT_EQ(s.UpdateDataControlFromCan(Frame(0x085, {0, 0, 0, 9}), true), -1);
  CanFrame remote = Frame(0x081, {0, 0, 0, 9});
  remote.kind = 1;
  // kind 1 marks a remote frame and kind 2 an extended one. Neither is decoded even though the low
  // bits match node 1.
  EXPECT_EQ(s.UpdateDataControlFromCan(remote, true), -1);
  CanFrame extended = Frame(0x10000081, {0, 0, 0, 9});
  extended.kind = 2;
  EXPECT_EQ(s.UpdateDataControlFromCan(extended, true), -1);
  // The emergency code still being 0 shows that none of the refused frames were stored.
  EXPECT_EQ(s.controllers[0].emergencyCode, 0u);
}

TEST(BtbTexts, WorkTime) {
  // The argument is in tenths of a second: 37250 is 3725 s, or 1 h 2 min 5 s. The fields are not
  // padded with zeros.
  EXPECT_EQ(bench::BtbWorkTimeText(37250), "1:2:5");
  EXPECT_EQ(bench::BtbWorkTimeText(36650), "1:1:5");
  EXPECT_EQ(bench::BtbWorkTimeText(0), "0:0:0");
}

TEST(BtbEdits, NodesOutside1To127AreRefused) {
  BtbScheduler s;
  // Each refused value leaves the node at its old 1. Only whole numbers from 1 to 127 are taken.
  for (const char* bad : {"0", "128", "-1", "x", ""}) {
    EXPECT_FALSE(s.EditChange("Enode1", bad)) << bad;
    EXPECT_EQ(s.controllers[0].node, 1);
  }
  EXPECT_TRUE(s.EditChange("Enode2", "127"));
  EXPECT_TRUE(s.EditChange("Etimesleep", "30"));
  EXPECT_EQ(s.settings.sleepSeconds, 30);
  // "3o" is refused and the earlier 30 is kept.
  EXPECT_FALSE(s.EditChange("Etimesleep", "3o"));
  EXPECT_EQ(s.settings.sleepSeconds, 30);
}

// ---- the set-up file

std::array<std::string, 10> EditTexts(const BtbScheduler& s) {
  // The texts are collected in kBtbConfigEdits order, the order the config line writes them in.
  std::array<std::string, 10> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = s.EditText(bench::kBtbConfigEdits[i]);
  return texts;
}

TEST(BtbConfigFile, DefaultsLine) {
  BtbScheduler s;
  // Eleven leading tokens come first, then seven per grid row. Every token ends with ';'. The
  // second token of each row is 1 for row 0's C2 mark and 0 for C1.
  EXPECT_EQ(bench::EncodeBtbConfig(EditTexts(s), s.grid),
            "1;8;120;60;75;45;60;60;1000;1000;4;"
            "50;1;20;1;10;5;5;50;0;20;1;10;5;5;50;1;20;1;10;5;5;50;0;20;1;10;5;5;");
}

TEST(BtbConfigFile, RoundTripRestoresFieldsCellsAndRadios) {
  BtbScheduler a;
  a.EditChange("Enode1", "5");
  a.EditChange("Elifetime2", "640");
  a.EditChange("Etimesleep_after_min", "7");
  a.grid.cells[3][1] = "-25";
  a.grid.mark = {bench::MasterMark::C1, bench::MasterMark::C1, bench::MasterMark::C2, bench::MasterMark::C2};
  const std::string line = bench::EncodeBtbConfig(EditTexts(a), a.grid);

  BtbScheduler b;
  const auto result = bench::DecodeBtbConfig(line, b);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(EditTexts(b), EditTexts(a));
  EXPECT_EQ(b.grid.cells, a.grid.cells);
  EXPECT_EQ(b.grid.mark, a.grid.mark);
}

TEST(BtbConfigFile, BadTokensStopTheLoadKeepingWhatCameBefore) {
  struct Case {
    std::string line;
    std::string error;
    int node2;
    std::string row0speed;
  };
  // Loading stops at the first bad token, and what came before it is kept. 200 is refused, so node
  // 2 stays 8. In the third line row 0's speed 70 is already taken before 'x' fails. In the last
  // line "70" has no ';', so it is never taken and the load fails on an empty token.
  const std::vector<Case> cases = {
      {"2;9;1 20;", "'1 20' is not a valid integer value", 9, "50"},
      {"2;200;", "'200' is out of range: a node is 1 to 127", 8, "50"},
      {"2;9;120;60;75;45;60;60;1000;1000;4;70;1;20;x;", "'x' is not a valid integer value", 9, "70"},
      {"2;9;120;60;75;45;60;60;1000;1000;4;70", "'' is not a valid integer value", 9, "50"},
  };
  for (const auto& c : cases) {
    BtbScheduler s;
    const auto result = bench::DecodeBtbConfig(c.line, s);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(s.controllers[0].node, 2);
    EXPECT_EQ(s.controllers[1].node, c.node2);
    EXPECT_EQ(s.grid.cells[0][1], c.row0speed);
  }
}

TEST(BtbConfigFile, MarksOfTheFlagToken) {
  BtbScheduler s;
  std::string line = "1;8;120;60;75;45;60;60;1000;1000;4;";
  // Each row group starts with speed 50, then the flag token under test.
  for (const char* flag : {"0", "1", "7", "0"}) line += std::string("50;") + flag + ";20;1;10;5;5;";
  ASSERT_TRUE(bench::DecodeBtbConfig(line, s).ok);
  EXPECT_EQ(s.grid.mark[0], bench::MasterMark::C1);
  EXPECT_EQ(s.grid.mark[1], bench::MasterMark::C2);
  // A flag of 0 gives C1, 1 gives C2, and any other value, such as 7, gives no mark.
  EXPECT_EQ(s.grid.mark[2], bench::MasterMark::None);
}

TEST(BtbConfigFile, FilesAreWrittenWholeAndFailuresReported) {
  const auto dir = std::filesystem::temp_directory_path() / ("btb_cfg_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  BtbScheduler s;
  std::string error;
  ASSERT_TRUE(bench::SaveBtbConfigFile(dir / "set.txt", EditTexts(s), s.grid, &error)) << error;
  std::ifstream in(dir / "set.txt", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The saved file is the single config line, ending in its last ';' with no line end.
  EXPECT_EQ(content.back(), ';');  // no line end
  // Saving into a directory that does not exist returns false and fills the error text.
  EXPECT_FALSE(bench::SaveBtbConfigFile(dir / "missing" / "set.txt", EditTexts(s), s.grid, &error));
  EXPECT_FALSE(error.empty());

  BtbScheduler t;
  // t's node is set to 9 first, so reading 1 back proves the load applied the file.
  t.EditChange("Enode1", "9");
  EXPECT_TRUE(bench::LoadBtbConfigFile(dir / "set.txt", t).result.ok);
  EXPECT_EQ(t.controllers[0].node, 1);
  // A file that does not exist is reported as not loaded.
  EXPECT_FALSE(bench::LoadBtbConfigFile(dir / "none.txt", t).loaded);
  std::filesystem::remove_all(dir);
}

}  // namespace
