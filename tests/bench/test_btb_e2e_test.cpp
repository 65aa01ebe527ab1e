#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/test_btb_form.h"
#include "canopen/canopen_master.h"
#include "diagnostics/bus_tools/monitor_capture.h"
#include "diagnostics/bus_tools/monitor_display.h"
#include "platform/ui/form_timer.h"
#include "sim/btb_pair.h"
#include "tests/support/window_test.h"

namespace {

// The back-to-back test against the simulated pair. The test plays the CANopen
// panel (its frames built by the panel's own SendMsg, its senders at their
// 38 and 76 ms periods) and the bus: every millisecond the pair's clock moves
// and the frames due go both ways; every 100 ms the scheduler ticks.
class BtbOnSimulatedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    BtbHooks& hooks = BtbWindowHooks();
    hooks.SetPanelNodeTag = [this](int node) { controls_.node = static_cast<std::uint32_t>(node); };
    hooks.SendMsg = [this](int kind, int value) { Panel(kind, static_cast<std::uint32_t>(value)); };
    hooks.SetRunning = [this](int slot, bool on) { senders_[static_cast<std::size_t>(slot)] = on; };
    hooks.SetCanDebugTrigger = [this](bool fired) { capture_.CanDebugTrigger.store(fired); };
    hooks.MonitorPreGauge = [this] { return BtbGauge{display_.prePosition, display_.preMaximum}; };
    hooks.MonitorPostGauge = [this] { return BtbGauge{display_.postPosition, display_.postMaximum}; };
    window_ = std::make_unique<TFTestBTB>();
    window_->TimerScheduler->SetInterval(0);  // the test ticks
    window_->show();
    test::Pump();
    // Row 0 only: controller 1 drives at 50 Hz, 1 s Ton, 1 s Toff, 2 cycles.
    QTableWidget* grid = window_->GridConfigCycle;
    const char* row0[] = {"50", "", "20", "1", "1", "1", "2"};
    for (int c = 1; c <= 7; ++c) {
      if (c != 2) grid->item(1, c)->setText(row0[c - 1]);
    }
    for (int r = 2; r <= 4; ++r) grid->item(r, 7)->setText("0");
  }

  void TearDown() override {
    window_.reset();
    BtbWindowHooks() = BtbHooks{};
  }

  // The panel's SendMsg: its frames onto the bus.
  void Panel(int kind, std::uint32_t value) {
    canopen_master::BtbSource btb;
    for (int slot = 0; slot < 4; ++slot) btb.BtbPdoActive[static_cast<std::size_t>(slot)] = window_->BtbPdoActive(slot);
    btb.GetTxPdo = [this](int slot, CanFrame& frame) { return window_->GetTxPdo(slot, frame); };
    const canopen_master::SendPlan plan =
        canopen_master::SendMsg(static_cast<std::uint8_t>(kind), value, CanFrame{}, controls_, counters_, nullptr, btb);
    for (const CanFrame& frame : plan.frames) Bus(frame);
  }

  void Bus(const CanFrame& frame) {
    capture_.Store(frame, 0, 0);
    pair_.Receive(frame, [this](const CanFrame& reply) { Bus(reply); });
    TFTestBTB::UpdateDataControlFromCan(frame);
  }

  void Tick() {
    static constexpr int kSenderKinds[4] = {1, 2, 6, 7};
    for (int ms = 0; ms < 100; ++ms) {
      pair_.Advance(std::chrono::milliseconds(1), [this](const CanFrame& frame) { Bus(frame); });
      ++now_;
      for (int slot = 0; slot < 4; ++slot) {
        const std::int64_t period = canopen_master::SenderInterval(slot, 100);
        if (senders_[static_cast<std::size_t>(slot)] && now_ % period == 0) Panel(kSenderKinds[slot], 0);
      }
    }
    window_->TimerSchedulerTimer();
    display_.Tick(capture_);
  }

  // Ticks until the status starts with `status`, at most `limit` ticks.
  bool TickUntil(const std::string& status, int limit) {
    for (int i = 0; i < limit; ++i) {
      Tick();
      if (window_->Model().status.rfind(status, 0) == 0) return true;
    }
    return false;
  }

  sim::BtbPair pair_;
  canopen_master::PanelControls controls_;
  canopen_master::PanelCounters counters_;
  std::array<bool, 4> senders_{};
  std::int64_t now_ = 0;
  MonitorCapture capture_;
  MonitorDisplay display_;
  std::unique_ptr<TFTestBTB> window_;
};

TEST_F(BtbOnSimulatedPair, RunsToSteadyToffThenAnEmergencyStopsItAndFiresTheCapture) {
  // CAN-debug armed: the capture runs with the monitor stopped and waits for the test.
  display_.Arm(50, 20);
  capture_.TriggerOn.store(true);
  capture_.CanDebugArmed.store(true);

  test::Click(window_.get(), "Bstart");
  ASSERT_TRUE(TickUntil("RUNNING START CYCLE:0:0", 3));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pair_.Node(i).nmt, sim::BtbNmtState::Operational) << i;
    EXPECT_EQ(pair_.Node(i).lifeTimeFactor, 31u) << i;
    EXPECT_EQ(pair_.Node(i).lifeTimeFactorUs, 31u) << i;
  }
  EXPECT_EQ(controls_.node, 8u) << "after a start the panel's NodeId holds controller 2";

  ASSERT_TRUE(TickUntil("RUNNING STEADY TON CYCLE:0:0", 60)) << window_->Model().status;
  EXPECT_NEAR(pair_.ShaftHz(), 50.0, 1.0);
  // Ton: the braking controller's limit (20 % of 255) loads the shaft.
  Tick();
  Tick();
  EXPECT_EQ(pair_.Node(1).limitBrake, 51);
  EXPECT_NEAR(window_->Model().controllers[1].current.load(), 20, 2);
  EXPECT_NEAR(window_->Model().controllers[0].current.load(), 20, 2);
  EXPECT_GT(pair_.Node(0).rpdo1Count, 2 * pair_.Node(0).rpdo2Count - 2) << "RPDO1 every 38 ms, RPDO2 every 76 ms";

  ASSERT_TRUE(TickUntil("RUNNING STEADY TOFF CYCLE:0:0", 30)) << window_->Model().status;
  Tick();
  EXPECT_EQ(pair_.Node(1).limitBrake, 2) << "Toff 1 % of 255";
  EXPECT_TRUE(test::WaitFor([&] { return test::Text(window_.get(), "Lspeed1") != "N/A"; }));
  EXPECT_FALSE(capture_.TriggerFired.load());

  // An emergency of controller 2: the test stops and the armed capture fires.
  sim::BtbPairFaults faults;
  faults.emergency[1] = 0x42;
  pair_.SetFaults(faults);
  ASSERT_TRUE(TickUntil("STOP ", 3));
  EXPECT_EQ(window_->Model().status, "STOP ALARM EMGY UM CONTROLLER2");
  EXPECT_EQ(pair_.Node(0).nmt, sim::BtbNmtState::PreOperational);
  EXPECT_EQ(pair_.Node(1).nmt, sim::BtbNmtState::PreOperational);
  for (int slot = 0; slot < 4; ++slot) EXPECT_FALSE(senders_[static_cast<std::size_t>(slot)]) << slot;
  EXPECT_TRUE(capture_.TriggerFired.load());
  display_.Tick(capture_);
  EXPECT_GE(display_.TriggerRow(), 0) << "the capture reached its post-trigger part";
  window_->ShowGauges();
  EXPECT_EQ(window_->GaugePostTrig->value(), display_.postPosition);
  EXPECT_EQ(window_->GaugePreTrig->value(), display_.prePosition);
  EXPECT_GT(display_.prePosition, 0);
}

TEST_F(BtbOnSimulatedPair, ASilentControllerStopsTheTest) {
  test::Click(window_.get(), "Bstart");
  ASSERT_TRUE(TickUntil("RUNNING START", 3));
  sim::BtbPairFaults faults;
  faults.silentTpdo2[1] = true;
  pair_.SetFaults(faults);
  ASSERT_TRUE(TickUntil("STOP ", 30));
  EXPECT_EQ(window_->Model().status, "STOP ALARM NO CANMSG PDO2 CONTROLLER2");
}

TEST_F(BtbOnSimulatedPair, AHotMotorPausesTheTest) {
  window_->Etempmot_stop->setText("30");
  window_->EditChange(window_->Etempmot_stop);
  test::Click(window_.get(), "Bstart");
  ASSERT_TRUE(TickUntil("RUNNING START", 3));
  sim::BtbPairFaults faults;
  faults.motorRamp[0] = 10;  // degrees per second
  pair_.SetFaults(faults);
  ASSERT_TRUE(TickUntil("PAUSE MOTOR TEMPERATURE CONTROLLER0", 20)) << window_->Model().status;
}

// Opened twice and typed into by keys alone, as the CANopen panel's
// BackToBack button opens it: each opening starts in controller 1's node
// with the node selected, Tab walks the controllers' edits, and the nodes
// typed are the nodes the test's commands reach (appended to the node shown,
// a typed 5 drove node 15).
TEST_F(BtbOnSimulatedPair, EachOpeningDrivesTheNodesTyped) {
  struct Opening {
    const char* shown;  // controller 1's node, selected, at the opening
    const char* keys;
    std::array<std::uint8_t, 2> nodes;  // the pair's, which the keys name
    std::array<std::uint32_t, 2> lifeTimeFactors;
  };
  const Opening openings[] = {{"1", "5\t2000\t9", {5, 9}, {62, 31}}, {"5", "6", {6, 9}, {62, 31}}};
  for (const Opening& o : openings) {
    SCOPED_TRACE(o.keys);
    sim::BtbPairConfig config;
    config.nodes = o.nodes;
    pair_ = sim::BtbPair(config);
    window_->show();  // the first opening is the fixture's
    window_->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return window_->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), window_->Enode1);
    EXPECT_EQ(window_->Enode1->selectedText().toStdString(), o.shown);
    test::TypeInto(window_.get(), o.keys);
    // START and Stop by their buttons (the window is wider than the test's
    // screen; the keys are what this test is about).
    test::Click(window_.get(), "Bstart");
    ASSERT_TRUE(TickUntil("RUNNING START", 3)) << window_->Model().status;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(pair_.Node(i).nmt, sim::BtbNmtState::Operational) << i;
      EXPECT_EQ(pair_.Node(i).lifeTimeFactor, o.lifeTimeFactors[static_cast<std::size_t>(i)]) << i;
    }
    // The typed nodes' PDOs reach the test: no missing-PDO alarm.
    for (int tick = 0; tick < 10; ++tick) Tick();
    EXPECT_EQ(window_->Model().status.rfind("RUNNING", 0), 0u) << window_->Model().status;
    EXPECT_GT(pair_.Node(0).rpdo1Count, 0u);
    test::Click(window_.get(), "Bstop");
    ASSERT_TRUE(TickUntil("STOP", 3));
    test::CloseByWindowSystem(window_.get());
    ASSERT_TRUE(test::WaitFor([&] { return !window_->isVisible(); }));
  }
}

}  // namespace
