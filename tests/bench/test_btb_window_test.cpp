/*
 * Tests the back-to-back test window on its own, with no simulated pair: defaults, refused edits,
 * tab order, a run seen through the panel hooks, decoding of fed frames, saving and loading the
 * setup, file faults, the monitor trigger, the wiring to monitor and panel, and frames from
 * another thread. Each test builds its window with ShownBtbWindow and moves the scheduler by
 * calling TimerSchedulerTimer itself. What the window says to the CANopen panel goes through
 * BtbWindowHooks, which RecordBtbPanel turns into a log of strings. The fixture's TearDown empties
 * those hooks and the responder, so no hook outlives the locals it captured by reference.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/test_btb_form.h"
#include "canopen/btb_pdo_source.h"
#include "canopen/canopen_panel.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "platform/ui/form_timer.h"
#include "tests/bench/test_frames.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"
#include "wiring/install_back_to_back.h"

namespace {

using bench_test::Frame;

// What the test window said to the CANopen panel, in order.
struct BtbPanelLog {
  // One entry per hook call: "node N" for a node tag, "send kind value" for a SendMsg, "slot N on"
  // or "slot N off" for a sender.
  std::vector<std::string> calls;
};

// Replaces only the three panel hooks; the monitor hooks stay as they were. The lambdas hold `log`
// by reference, so it must outlive every call, which the fixture's TearDown ensures by resetting
// the hooks.
void RecordBtbPanel(BtbPanelLog& log) {
  BtbHooks& hooks = BtbWindowHooks();
  hooks.SetPanelNodeTag = [&log](int node) { log.calls.push_back("node " + std::to_string(node)); };
  hooks.SendMsg = [&log](int kind, int value) {
    log.calls.push_back("send " + std::to_string(kind) + " " + std::to_string(value));
  };
  hooks.SetRunning = [&log](int slot, bool on) {
    log.calls.push_back("slot " + std::to_string(slot) + (on ? " on" : " off"));
  };
}

// A shown window whose scheduler the test ticks by hand (interval 0 keeps the
// timer from running while its enabled flag still says what the test did).
std::unique_ptr<TFTestBTB> ShownBtbWindow() {
  auto window = std::make_unique<TFTestBTB>();
  window->TimerScheduler->SetInterval(0);
  window->show();
  // Lets the shown window handle its pending events before the test reads or clicks anything.
  test::Pump();
  return window;
}

std::string ReadBtbFile(const std::filesystem::path& path) {
  // Opened in binary so the compared text is the exact bytes SaveConfig wrote, with no line-end
  // translation.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TestBtbWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    // Several tests install hooks capturing their own locals (log, asked, armed, saves); resetting
    // here keeps a later test from calling into a dead frame.
    BtbWindowHooks() = BtbHooks{};
    test::Responder().Clear();
  }
};

TEST_F(TestBtbWindow, StartsWithTheDefaultsAndStopDisabled) {
  auto window = ShownBtbWindow();
  const std::pair<const char*, const char*> edits[] = {
      {"Enode1", "1"},          {"Enode2", "8"},           {"Elifetime1", "1000"},          {"Elifetime2", "1000"},
      {"Etempmot_stop", "120"}, {"Etempmot_restart", "60"}, {"Etemp_stop", "75"},            {"Etemp_restart", "45"},
      {"Etimesleep", "60"},     {"Etimesleep_after_min", "60"}, {"EPreFrame", "2000"},       {"EPostFrame", "1000"},
      {"Lstatus", "IDLE"},      {"Lworktime", "0"},        {"Ltotworktime", "0"},           {"Lspeed1", "N/A"}};
  // Labels are checked too: IDLE status, zero work times and N/A speed before any start.
  for (const auto& [name, text] : edits) EXPECT_EQ(test::Text(window.get(), name), text) << name;
  EXPECT_FALSE(window->Bstop->isEnabled());
  EXPECT_TRUE(window->Bstart->isEnabled());

  const QTableWidget* grid = window->GridConfigCycle;
  EXPECT_EQ(grid->rowCount(), 6);
  EXPECT_EQ(grid->columnCount(), 8);
  EXPECT_EQ(grid->item(0, 3)->text(), "CurrBRK Ton(%)");
  // Grid row 0 holds the headers, so cycle `row` sits in grid row row + 1; column 2 is skipped
  // because its default text is empty.
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(grid->item(row + 1, 0)->text(), QString("Cycle %1").arg(row));
    const QStringList expected{"50", "", "20", "1", "10", "5", "5"};
    for (int c = 1; c <= 7; ++c) {
      if (c == 2) continue;
      EXPECT_EQ(grid->item(row + 1, c)->text(), expected[c - 1]) << row << "," << c;
    }
    // The rows of index 1 and 3 have master flag 1: "C1" marked.
    EXPECT_EQ(test::FindAs<QRadioButton>(window.get(), QString("RadioC1_%1").arg(row))->isChecked(), (row & 1) == 1);
    // C2 is marked exactly where C1 is not, so each cycle has one master.
    EXPECT_EQ(test::FindAs<QRadioButton>(window.get(), QString("RadioC2_%1").arg(row))->isChecked(), (row & 1) == 0);
  }
}

// A refused text is said so (a node that is an integer out of range as out
// of range) and the edit shows the value in use again, selected to be typed
// over: the test never runs with a value other than the one on screen.
TEST_F(TestBtbWindow, EditsStoreIntegersAndRefuseOtherTexts) {
  auto window = ShownBtbWindow();
  const std::string noInteger = " is not a valid integer value";
  const std::string noNode = " is out of range: a node is 1 to 127";
  struct EditCase {
    const char* edit;
    const char* text;
    // Null means the text is accepted; otherwise the message is the quoted text followed by this
    // refusal, e.g. "'200' is out of range: a node is 1 to 127".
    const std::string* refusal;  // after the quoted text; null: stored
    const char* field;           // what the field holds, and the edit shows, afterwards
  };
  // The cases share one window and run in order: Enode2's refused "152" expects 127 because the
  // case before stored it. Only nodes are range checked, so a lifetime of -64 is stored.
  const EditCase cases[] = {
      {"Enode1", "abc", &noInteger, "1"},   {"Enode1", "200", &noNode, "1"},      {"Enode1", "0", &noNode, "1"},
      {"Enode1", "12", nullptr, "12"},      {"Enode2", "127", nullptr, "127"},    {"Enode2", "152", &noNode, "127"},
      {"Etemp_stop", "80", nullptr, "80"},  {"Etemp_stop", "", &noInteger, "80"}, {"Elifetime2", "-64", nullptr, "-64"},
      {"Etimesleep", "1.5", &noInteger, "60"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " " + c.text);
    // Cleared per case so the one-message check counts only this case's refusal.
    test::Responder().Clear();
    auto* edit = test::FindAs<QLineEdit>(window.get(), c.edit);
    edit->setText(QString::fromLatin1(c.text));
    window->EditChange(edit);
    const auto messages = test::Responder().MessageTexts();
    if (c.refusal) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], "'" + std::string(c.text) + "'" + *c.refusal);
      // After a refusal the edit shows the value in use again, selected so the next typing
      // replaces it.
      EXPECT_EQ(edit->selectedText().toStdString(), c.field);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    // Stored or refused, the model's text and the edit's text end up equal.
    EXPECT_EQ(window->Model().EditText(c.edit), c.field);
    EXPECT_EQ(edit->text().toStdString(), c.field);
  }
}

// Tab walks on from controller 1's node through the edits and past the
// cycle grid (whose cells take the arrows) to START.
TEST_F(TestBtbWindow, TabWalksOnPastTheGrid) {
  auto window = ShownBtbWindow();
  window->activateWindow();
  ASSERT_TRUE(test::WaitFor([&] { return window->isActiveWindow(); }));
  std::vector<std::string> walked{QApplication::focusWidget()->objectName().toStdString()};
  // At most 40 presses, so a broken tab chain fails the test instead of looping; each step's focus
  // name is kept for the failure message.
  for (int i = 0; i < 40 && QApplication::focusWidget() != window->Bstart; ++i) {
    test::PressKeyIn(window.get(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  }
  EXPECT_EQ(QApplication::focusWidget(), window->Bstart) << testing::PrintToString(walked);
  EXPECT_EQ(walked.front(), "Enode1");
  EXPECT_NE(std::find(walked.begin(), walked.end(), "GridConfigCycle"), walked.end());
}

TEST_F(TestBtbWindow, RunsThroughThePanelAndStopsWhenHiddenWindowHearsNothing) {
  BtbPanelLog log;
  RecordBtbPanel(log);
  auto window = ShownBtbWindow();
  test::Click(window.get(), "Bstart");
  EXPECT_FALSE(window->Bstart->isEnabled());
  EXPECT_TRUE(window->TimerScheduler->Enabled());
  // The first tick shows INIT; the second performs the START sequence checked next.
  window->TimerSchedulerTimer();  // INIT
  EXPECT_EQ(test::Text(window.get(), "Lstatus"), "INIT");
  window->TimerSchedulerTimer();  // START
  // Each controller's node tag comes before its two sends, controller 1's (node 1) before
  // controller 2's (node 8); then one send of kind 0 and the four senders switched on.
  const std::vector<std::string> started{"node 1",     "send 3 31",  "send 4 31",  "node 8",    "send 3 31",
                                         "send 4 31",  "send 0 1",   "slot 0 on",  "slot 1 on", "slot 2 on",
                                         "slot 3 on"};
  EXPECT_EQ(log.calls, started);
  for (int slot = 0; slot < 4; ++slot) EXPECT_TRUE(window->BtbPdoActive(slot)) << slot;
  // Only slots 0 to 3 exist; slot 4 reads as inactive.
  EXPECT_FALSE(window->BtbPdoActive(4));

  // Row 0: controller 1 driven at 50 Hz, controller 2 braking.
  const auto feed = [](int speed) {
    // Speed goes little-endian in the first two bytes: 498 becomes 0xF2, 0x01. 0x181 and 0x281
    // carry node 1's values, 0x188 and 0x288 node 8's.
    TFTestBTB::UpdateDataControlFromCan(Frame(0x181, {static_cast<std::uint8_t>(speed & 0xFF),
                                                      static_cast<std::uint8_t>(speed >> 8), 0, 0, 0, 0, 0, 0x51}));
    TFTestBTB::UpdateDataControlFromCan(Frame(0x188, {0, 0, 0, 0, 0, 0, 0, 0x04}));
    TFTestBTB::UpdateDataControlFromCan(Frame(0x281, {0, 0, 95, 31}));
    TFTestBTB::UpdateDataControlFromCan(Frame(0x288, {0, 0, 70, 0xFE}));
  };
  // 32 ticks with a steady 498 carry the run from its start into cycle 0's steady Ton.
  for (int tick = 0; tick < 32; ++tick) {
    feed(498);
    window->TimerSchedulerTimer();
  }
  EXPECT_EQ(test::Text(window.get(), "Lstatus"), "RUNNING STEADY TON CYCLE:0:0");
  EXPECT_TRUE(window->Bstop->isEnabled());
  EXPECT_TRUE(window->Bpause->isEnabled());
  // Labels update after the tick, not within it, so the test waits on one of them before reading
  // the rest; 0xFE in 0x288's last byte shows as -2.
  ASSERT_TRUE(test::WaitFor([&] { return test::Text(window.get(), "Ltemp2") == "-2"; }));
  const std::pair<const char*, const char*> shown[] = {{"Lspeed1", "498"},  {"Lcurrent1", "40"}, {"Lcurrent2", "2"},
                                                       {"Ltempmot1", "55"}, {"Ltemp1", "31"},   {"Ltempmot2", "30"},
                                                       {"Lwar1", "0"},      {"Lemgy1", "N/A"}};
  for (const auto& [name, text] : shown) EXPECT_EQ(test::Text(window.get(), name), text) << name;
  // Grid row 1 is cycle 0, the one running, and only its row is coloured.
  EXPECT_EQ(window->GridConfigCycle->item(1, 3)->background().color(), QColor(255, 145, 91)) << "the running row";
  EXPECT_NE(window->GridConfigCycle->item(2, 3)->background().color(), QColor(255, 145, 91));

  CanFrame frame;
  // Slot 3 is the braking controller's frame to node 8; its first byte 51 is 20 % of 255, the Ton
  // limit of row 0.
  ASSERT_TRUE(window->GetTxPdo(3, frame));
  EXPECT_EQ(frame.identifier, 0x308u);
  EXPECT_EQ(frame.data[0], 51) << "Ton 20 % of 255";
  test::CheckLayout(window.get(), "TestBackToBackRunning");

  // Closed while running: frames no longer count, the test stops on its own.
  window->hide();
  log.calls.clear();
  for (int tick = 0; tick < 6; ++tick) {
    feed(500);
    window->TimerSchedulerTimer();
  }
  EXPECT_EQ(test::Text(window.get(), "Lstatus"), "STOP ALARM NO CANMSG PDO1 CONTROLLER1");
  // Stopping sends kind 0 with 128 and switches all four senders off, in that order.
  const std::vector<std::string> stopped{"send 0 128", "slot 0 off", "slot 1 off", "slot 2 off", "slot 3 off"};
  EXPECT_EQ(log.calls, stopped);
  EXPECT_FALSE(window->TimerScheduler->Enabled());
  EXPECT_TRUE(window->Bstart->isEnabled());
  for (int slot = 0; slot < 4; ++slot) EXPECT_FALSE(window->BtbPdoActive(slot)) << slot;
}

TEST_F(TestBtbWindow, OtherFramesAndExtendedOnesLeaveTheLabels) {
  auto window = ShownBtbWindow();
  // Kind 1 marks the frame as extended, which the window ignores even though its identifier is
  // node 1's.
  CanFrame extended = Frame(0x181, {0x10, 0, 0, 0, 0, 0, 0, 0});
  extended.kind = 1;
  TFTestBTB::UpdateDataControlFromCan(extended);
  // 0x182 belongs to node 2, which neither controller uses (nodes 1 and 8), so it leaves the
  // labels too.
  TFTestBTB::UpdateDataControlFromCan(Frame(0x182, {0x10, 0, 0, 0, 0, 0, 0, 0}));
  TFTestBTB::UpdateDataControlFromCan(Frame(0x089, {0, 0, 0, 0x33}));  // EMCY "us" of node 8
  // 0x33 in the EMCY frame's fourth byte shows as 51; waiting on it also proves the two ignored
  // frames were processed before.
  ASSERT_TRUE(test::WaitFor([&] { return test::Text(window.get(), "Lemgy2_us") == "51"; }));
  EXPECT_EQ(test::Text(window.get(), "Lspeed1"), "N/A");
  EXPECT_EQ(window->Model().controllers[0].speed.load(), 0);
}

TEST_F(TestBtbWindow, SavesAndLoadsTheSetUpWithTheRadios) {
  test::WorkDir dir(false);
  auto window = ShownBtbWindow();
  // Grid row 3 is cycle 2; its first column becomes -30, the third row in the saved file.
  window->GridConfigCycle->item(3, 1)->setText("-30");
  test::FindAs<QRadioButton>(window.get(), "RadioC1_0")->setChecked(true);
  auto* node = test::FindAs<QLineEdit>(window.get(), "Enode2");
  node->setText("9");
  // The node is stored through EditChange, as a user's edit would be; the file shows 9 as its
  // second value.
  window->EditChange(node);

  const auto file = dir / "btb.txt";
  test::Responder().QueueFile(file);
  test::Click(window.get(), "SaveConfig");
  // The first ten values follow the edits: nodes, motor stop and restart temperatures, stop and
  // restart temperatures, the two sleep times, then both lifetimes; four rows of seven cycle
  // values follow.
  const std::string expected =
      "1;9;120;60;75;45;60;60;1000;1000;4;"
      "50;0;20;1;10;5;5;"
      "50;0;20;1;10;5;5;"
      "-30;1;20;1;10;5;5;"
      "50;0;20;1;10;5;5;";
  EXPECT_EQ(ReadBtbFile(file), expected);

  // Puts the defaults back (Enode2 reads 8 again), so the values seen after loading can only have
  // come from the file.
  window->InitDataConfig();
  EXPECT_EQ(test::Text(window.get(), "Enode2"), "8");
  test::Responder().QueueFile(file);
  test::Click(window.get(), "LoadConfig");
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  EXPECT_EQ(test::Text(window.get(), "Enode2"), "9");
  EXPECT_EQ(window->GridConfigCycle->item(3, 1)->text(), "-30");
  EXPECT_TRUE(test::FindAs<QRadioButton>(window.get(), "RadioC1_0")->isChecked());
  EXPECT_FALSE(test::FindAs<QRadioButton>(window.get(), "RadioC2_0")->isChecked());
}

TEST_F(TestBtbWindow, FileFaultsAreReported) {
  test::WorkDir dir(false);
  auto window = ShownBtbWindow();

  // A token that is no integer: what came before stays, and the edits show
  // it (controller 1 would be driven at node 3, not at the 1 shown before).
  const auto bad = dir / "bad.txt";
  // Loading stops at the first refused token: the 3 before it is already in controller 1's node
  // and shown, and Enode2 keeps its 8.
  std::ofstream(bad, std::ios::binary) << "3;1a;";
  test::Responder().QueueFile(bad);
  test::Click(window.get(), "LoadConfig");
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"'1a' is not a valid integer value"});
  EXPECT_EQ(window->Model().controllers[0].node, 3);
  EXPECT_EQ(test::Text(window.get(), "Enode1"), "3");
  EXPECT_EQ(test::Text(window.get(), "Enode2"), "8");

  // A node out of range is said so.
  test::Responder().Clear();
  // The same holds for a node out of range: 4 is taken, 200 refused, the rest untouched.
  std::ofstream(bad, std::ios::binary) << "4;200;";
  test::Responder().QueueFile(bad);
  test::Click(window.get(), "LoadConfig");
  EXPECT_EQ(test::Responder().MessageTexts(),
            std::vector<std::string>{"'200' is out of range: a node is 1 to 127"});
  EXPECT_EQ(test::Text(window.get(), "Enode1"), "4");
  EXPECT_EQ(test::Text(window.get(), "Enode2"), "8");

  // A file that cannot be read: nothing loaded, nothing said.
  test::Responder().Clear();
  // A missing file produces no message and changes nothing.
  test::Responder().QueueFile(dir / "missing.txt");
  test::Click(window.get(), "LoadConfig");
  EXPECT_TRUE(test::Responder().MessageTexts().empty());

  // A file that cannot be written is said so.
  test::Responder().QueueFile(dir / "no-folder" / "btb.txt");
  // The save does not create the missing folder; it reports a message containing "Cannot save".
  test::Click(window.get(), "SaveConfig");
  const auto messages = test::Responder().MessageTexts();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Cannot save"), std::string::npos) << messages[0];
  EXPECT_FALSE(std::filesystem::exists(dir / "no-folder"));
}

TEST_F(TestBtbWindow, TriggerArmsTheMonitorAndMirrorsItsGauges) {
  std::vector<std::string> asked;
  std::vector<bool> armed;
  BtbHooks& hooks = BtbWindowHooks();
  // Records what the window asks of the monitor: pre-trigger and post-trigger frame counts and
  // whether the trigger goes on.
  hooks.MonitorTrigger = [&asked](const std::string& pre, const std::string& post, bool on) {
    asked.push_back(pre + "/" + post + (on ? " on" : " off"));
  };
  hooks.SetCanDebugArmed = [&armed](bool on) { armed.push_back(on); };
  hooks.MonitorPreGauge = [] { return BtbGauge{2000, 2000}; };
  hooks.MonitorPostGauge = [] { return BtbGauge{250, 1000}; };
  int saves = 0;
  hooks.MonitorSave = [&saves] { ++saves; };
  auto window = ShownBtbWindow();
  // Set without EditChange, yet the trigger sends 500: it reads the edit's text at the click. The
  // pre value is EPreFrame's default 2000.
  test::FindAs<QLineEdit>(window.get(), "EPostFrame")->setText("500");
  test::Click(window.get(), "trigger");
  EXPECT_EQ(asked, std::vector<std::string>{"2000/500 on"});
  EXPECT_EQ(armed, std::vector<bool>{true});
  EXPECT_TRUE(window->CanDebugArmed());
  // The gauges copy the monitor's gauge hooks, value and maximum.
  EXPECT_EQ(window->GaugePreTrig->value(), 2000);
  EXPECT_EQ(window->GaugePostTrig->value(), 250);
  EXPECT_EQ(window->GaugePostTrig->maximum(), 1000);
  test::Click(window.get(), "BSaveCanDebug");
  EXPECT_EQ(saves, 1);
  // A second click disarms, reporting false through SetCanDebugArmed.
  test::Click(window.get(), "trigger");
  EXPECT_FALSE(window->CanDebugArmed());
  EXPECT_EQ(armed, (std::vector<bool>{true, false}));
}

// The wiring joins the test to the monitor: counts copied, its trigger armed,
// the capture's CAN-debug flag set, its gauges mirrored; all undone after.
TEST_F(TestBtbWindow, WiringArmsTheMonitorsCaptureAndUndoesItAfter) {
  auto monitor = std::make_unique<TMonitorCanbus>();
  // The monitor's global must point at a live monitor before the wiring is installed and the
  // trigger is clicked.
  MonitorCanbus = monitor.get();
  InstallBackToBack();
  auto window = ShownBtbWindow();
  test::FindAs<QLineEdit>(window.get(), "EPreFrame")->setText("300");
  test::Click(window.get(), "trigger");
  EXPECT_EQ(monitor->EPreFrame->text(), "300");
  EXPECT_EQ(monitor->EPostFrame->text(), "1000");
  EXPECT_TRUE(monitor->Btrigger->isChecked());
  EXPECT_TRUE(MonitorCaptureInstance().CanDebugArmed.load());
  EXPECT_EQ(window->GaugePreTrig->maximum(), monitor->GaugePreTrig->maximum());

  test::Click(window.get(), "trigger");
  EXPECT_FALSE(monitor->Btrigger->isChecked());
  EXPECT_FALSE(MonitorCaptureInstance().CanDebugArmed.load());
  // Uninstalling empties the trigger hook and leaves the capture's trigger flag cleared.
  UninstallBackToBack();
  EXPECT_FALSE(BtbWindowHooks().MonitorTrigger);
  EXPECT_FALSE(MonitorCaptureInstance().CanDebugTrigger.load());
  // Torn down in this order: the window first, then the global cleared, and only then the monitor
  // it pointed to destroyed.
  window.reset();
  MonitorCanbus = nullptr;
  monitor.reset();
}

// Frames arrive on their own thread while the user changes a node and the
// scheduler ticks: the values, the node and the labels stay consistent.
TEST_F(TestBtbWindow, FramesFromTheReceiveThreadMeetEditsAndTicks) {
  auto window = ShownBtbWindow();
  test::Click(window.get(), "Bstart");
  // 2000 pairs of frames race the edits and ticks below; the final frame's 0x2C, 0x01 is speed
  // 300, the value the labels must end on.
  std::thread receiver([] {
    for (int i = 0; i < 2000; ++i) {
      const auto low = static_cast<std::uint8_t>(i & 0xFF);
      TFTestBTB::UpdateDataControlFromCan(Frame(0x181, {low, 1, 0, 0, 0, 0, 0, 8}));
      // 0x285 is node 5's frame, which counts only while Enode2 holds 5; the loop below switches
      // it between 5 and 8.
      TFTestBTB::UpdateDataControlFromCan(Frame(0x285, {0, 0, 60, 20}));
    }
    TFTestBTB::UpdateDataControlFromCan(Frame(0x181, {0x2C, 0x01, 0, 0, 0, 0, 0, 8}));
  });
  auto* node = test::FindAs<QLineEdit>(window.get(), "Enode2");
  for (int i = 0; i < 50; ++i) {
    // Even i gives 5 and odd gives 8, so the last pass (i = 49) leaves node 8.
    node->setText(i % 2 == 0 ? "5" : "8");
    window->EditChange(node);
    window->TimerSchedulerTimer();
    test::Pump();
  }
  receiver.join();
  EXPECT_TRUE(test::WaitFor([&] { return test::Text(window.get(), "Lspeed1") == "300"; }));
  EXPECT_EQ(test::Text(window.get(), "Lcurrent1"), "4");
  window->hide();
}

// The panel's senders see the test's slots and frames through the wiring.
TEST_F(TestBtbWindow, PanelSourceFollowsTheTestsSlots) {
  // The source is empty while FTestBTB is null.
  EXPECT_FALSE(BackToBackSource().GetTxPdo) << "no test window, no source";
  BtbPanelLog log;
  RecordBtbPanel(log);
  auto window = ShownBtbWindow();
  // BackToBackSource reads the window through this global, so it is set here and cleared before
  // the window is destroyed.
  FTestBTB = window.get();
  EXPECT_EQ(BackToBackSource().BtbPdoActive, (std::array<bool, 4>{}));
  test::Click(window.get(), "Bstart");
  for (int tick = 0; tick < 3; ++tick) window->TimerSchedulerTimer();  // INIT, START, RUNNING START
  const canopen_master::BtbSource source = BackToBackSource();
  EXPECT_EQ(source.BtbPdoActive, (std::array<bool, 4>{true, true, true, true}));
  canopen_master::PanelControls controls;
  canopen_master::PanelCounters counters;
  // A kind-6 send with the source in hand yields one frame to 0x208, built by the test window
  // rather than the panel.
  const auto plan = canopen_master::SendMsg(6, 0, CanFrame{}, controls, counters, nullptr, source);
  ASSERT_EQ(plan.frames.size(), 1u);
  EXPECT_EQ(plan.frames[0].identifier, 0x208u);
  // Row 0: controller 2 brakes, forward at set-point 1.
  EXPECT_EQ(plan.frames[0].data[0], 1);
  EXPECT_EQ(plan.frames[0].data[2], 0x0F);
  FTestBTB = nullptr;
}

// Installed, the panel's own hook reaches the test window that exists at the
// send, and the test's panel hooks reach the panel.
TEST_F(TestBtbWindow, WiringJoinsTheTestAndThePanelBothWays) {
  InstallBackToBack();
  // Installing puts a source in the panel's hooks; with no test window it reports every slot
  // inactive and no frame.
  canopen::BtbPdoSource* source = CanOpenPanelWindowHooks().BackToBack;
  ASSERT_NE(source, nullptr);
  CanFrame frame;
  EXPECT_FALSE(source->BtbPdoActive(0));
  EXPECT_FALSE(source->GetTxPdo(0, frame)) << "no test window, no frame";
  EXPECT_TRUE(BtbWindowHooks().SendMsg && BtbWindowHooks().SetPanelNodeTag && BtbWindowHooks().SetRunning);
  // With no panel the installed hook does nothing, and the call must not fail.
  BtbWindowHooks().SendMsg(3, 1);  // no panel: nothing happens
  BtbPanelLog log;
  // Replaces only the test window's hooks toward the panel; the panel's BackToBack source
  // installed above stays in place.
  RecordBtbPanel(log);  // the panel's side recorded; the panel's source stays
  auto window = ShownBtbWindow();
  FTestBTB = window.get();
  test::Click(window.get(), "Bstart");
  for (int tick = 0; tick < 3; ++tick) window->TimerSchedulerTimer();
  EXPECT_TRUE(source->BtbPdoActive(0));
  EXPECT_TRUE(source->GetTxPdo(2, frame));
  EXPECT_EQ(frame.identifier, 0x208u);
  FTestBTB = nullptr;
  // Uninstalling removes the source from the panel's hooks again.
  UninstallBackToBack();
  EXPECT_EQ(CanOpenPanelWindowHooks().BackToBack, nullptr);
}

}  // namespace
