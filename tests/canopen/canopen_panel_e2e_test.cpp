// The CANopen master panel behind the PEAK stand-in driver, against the
// simulated controller and module node on a private bus: NMT and the life
// time writes, the PDO senders, a closed adapter, and a module whose
// protected section passes the node's E2E check while the frames it streams
// every millisecond are counted exactly.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "canopen/canopen_custom.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "platform/os/timer_thread.h"
#include "sim/canopen_config.h"
#include "sim/simulator.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace panel_e2e_test {

using namespace std::chrono_literals;

class CanOpenPanelEndToEnd : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    // The adapter kind is chosen before Start opens it, and both calls return 0 on success. A
    // fatal ASSERT in SetUp makes gtest skip the test body.
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
    ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0);  // 500 kbit/s
    SetElaboraCanHook(&TFCanOpen::Receive);
    custom_ = std::make_unique<TFCanOpenCustom>();
    FCanOpenCustom = custom_.get();
    wheelDialog_ = std::make_unique<TFChangeWheel>();
    FChangeWheel = wheelDialog_.get();
    panel_ = std::make_unique<TFCanOpen>();
    // The panel is shown and its events pumped, and only then is node tag 1 set.
    panel_->show();
    test::Pump();
    panel_->SetNodeTag(1);
  }
  void TearDown() override {
    // The hook is cleared first, so no received frame reaches the panel while it is being
    // destroyed. Each global is nulled before its object goes, and the simulator stops before the
    // base fixture's own TearDown runs.
    SetElaboraCanHook(nullptr);
    panel_.reset();
    FChangeWheel = nullptr;
    wheelDialog_.reset();
    FCanOpenCustom = nullptr;
    custom_.reset();
    simulator_.Stop();
    DriverEndToEnd::TearDown();
  }

  // Profile data is set before the controller is added. The controller becomes index 0, the one
  // State reads, and starts on the base fixture's bus_. A failure prints the simulator's error
  // text.
  void StartSimulator(const sim::ControllerConfig& config) {
    simulator_.SetProfileData(simtest::TestProfiles());
    std::string error;
    ASSERT_GE(simulator_.AddController(config, &error), 0) << error;
    ASSERT_TRUE(simulator_.Start(bus_, &error)) << error;
  }
  sim::NodeState State() const { return simulator_.State(0); }

  // Declared first, so it is destroyed last; TearDown has already reset the other members and
  // stopped it.
  sim::Simulator simulator_;
  std::unique_ptr<TFCanOpenCustom> custom_;
  std::unique_ptr<TFChangeWheel> wheelDialog_;
  std::unique_ptr<TFCanOpen> panel_;
};

// The node starts pre-operational, so the panel's OPERATIONAL button is what brings it up. Waiting
// for five PDO1 frames lets the life bit alternate several times before its fault count is read.
TEST_F(CanOpenPanelEndToEnd, NmtStartsTheNodeAndThePdo1SenderUntilTheAdapterCloses) {
  sim::ControllerConfig config = simtest::TestController();
  config.canopen.emplace();
  config.canopen->start = sim::NmtState::PreOperational;
  StartSimulator(config);

  test::Click(panel_.get(), "Boperational");
  ASSERT_TRUE(test::WaitFor([&] { return State().canopen.rpdo[0].frames >= 5; }, 10s));
  sim::CanOpenRecord record = State().canopen;
  EXPECT_EQ(record.nmt, sim::NmtState::Operational);
  // Integer division: 2000 / 32 = 62.5 is written as 62, and both entries hold the same value.
  EXPECT_EQ(record.lifeTimeFactor[0], 62) << "2000 ms / 32";
  EXPECT_EQ(record.lifeTimeFactor[1], 62);
  EXPECT_EQ(record.rpdo[0].lifeBitFaults, 0U);
  EXPECT_EQ(record.rpdo[0].ignored, 0U);
  EXPECT_EQ(record.rpdo[1].frames, 0U) << "PDO2 is not wanted at start";
  // The PDO1 LED is checked once OPERATIONAL has started its sender.
  EXPECT_TRUE(panel_->EnablePdoTx[0]->isChecked());

  test::Click(panel_.get(), "Bpreoperational");
  ASSERT_TRUE(test::WaitFor([&] { return State().canopen.nmt == sim::NmtState::PreOperational; }, 10s));
  // Read without waiting: PRE-OPERATIONAL has stopped the PDO1 sender by the time the click
  // returns.
  EXPECT_EQ(panel_->PdoTxThread(0)->Running.load(), 0);

  test::Click(panel_.get(), "Boperational");
  ASSERT_TRUE(test::WaitFor([&] { return State().canopen.nmt == sim::NmtState::Operational; }, 10s));
  // Counting from the current total ignores frames sent before the restart. More than two new
  // frames shows that the sender runs again.
  const std::uint32_t before = State().canopen.rpdo[0].frames;
  ASSERT_TRUE(test::WaitFor([&] { return State().canopen.rpdo[0].frames > before + 2; }, 10s));

  // Closing the adapter under a running sender makes it clear its own Running flag and the LED.
  // The life bit stays fault-free across stop, restart and close.
  CanFrontEnd::Stop();
  ASSERT_TRUE(test::WaitFor([&] { return panel_->PdoTxThread(0)->Running.load() == 0; }, 10s))
      << "the next tick finds the adapter closed";
  EXPECT_FALSE(panel_->EnablePdoTx[0]->isChecked());
  EXPECT_EQ(State().canopen.rpdo[0].lifeBitFaults, 0U);
}

// Both senders in either layout of the first two PDOs (the panel's Eps box):
// every frame taken, with no life-bit or counter fault.
class CanOpenPanelLayouts : public CanOpenPanelEndToEnd, public ::testing::WithParamInterface<bool> {};

// The panel's eps box must match the node's layout. It starts unchecked, so it is clicked only in
// the Eps case.
TEST_P(CanOpenPanelLayouts, BothPdoSendersRaiseNoLifeBitOrCounterFault) {
  const bool epsLayout = GetParam();
  sim::ControllerConfig config = simtest::TestController();
  config.canopen.emplace();
  config.canopen->start = sim::NmtState::PreOperational;
  config.canopen->epsLayout = epsLayout;
  StartSimulator(config);
  if (epsLayout) test::Click(panel_.get(), "eps");
  ASSERT_EQ(panel_->eps->isChecked(), epsLayout);

  test::Click(panel_.get(), "Boperational");
  ASSERT_TRUE(test::WaitFor([&] { return State().canopen.nmt == sim::NmtState::Operational; }, 10s));
  // PDO2 is switched on by its LED only after OPERATIONAL, since it does not start with the node.
  test::Click(panel_.get(), "EnablePdo2tx");
  // 40 frames: the Eps counter wraps twice.
  ASSERT_TRUE(test::WaitFor([&] { return State().canopen.rpdo[1].frames >= 40; }, 10s));
  const sim::CanOpenRecord record = State().canopen;
  EXPECT_EQ(record.lifeTimeFactor[0], 62);
  EXPECT_EQ(record.lifeTimeFactor[1], 62);
  // Every receive-PDO record of the node must have taken frames, ignored none and counted no
  // life-bit or counter fault.
  for (const auto& rpdo : record.rpdo) {
    EXPECT_GT(rpdo.frames, 0U);
    EXPECT_EQ(rpdo.ignored, 0U);
    EXPECT_EQ(rpdo.lifeBitFaults, 0U);
    EXPECT_EQ(rpdo.counterFaults, 0U);
  }
}

// The name generator gives the two instances readable suffixes: Standard for false and Eps for
// true.
INSTANTIATE_TEST_SUITE_P(Layouts, CanOpenPanelLayouts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Eps" : "Standard"; });

// The node and the panel load the same module file. The panel's protected output is checked by the
// node's E2E logic, and the node streams the input section every millisecond while the panel's
// count is compared with the node's.
TEST_F(CanOpenPanelEndToEnd, ModuleSectionsPassTheNodesE2eCheckAndCountEveryStreamedFrame) {
  test::WorkDir dir(false);
  // PDO1TX (ID 522, TRANSMIT 2) holds the E2E row, Pump at bit 16 and an Alive bit at bit 24.
  // PDO1RX (ID 523) holds a frame counter and the Last label.
  std::ofstream(dir / "io.txt", std::ios::binary)
      << "; hand-written module: one protected output, one input streamed every millisecond\n"
         "[PDO1TX]\nNAME;Out\nID;522\nTRANSMIT;2\n"
         "TCRC2E2;e2e;0x41;0x42;0x43;0x44;0x45;0x46;0x47;0x48;0x49;0x4A;0x4B;0x4C;0x4D;0x4E;0x4F;0x50\n"
         "TVRNUMEDIT;Pump;16;8;0;255;0;0;%\nSTUFFING_BIT;Alive;24;1;0;1;0;0;-\n"
         "[PDO1RX]\nNAME;In\nID;523\nTCOUNTERPDO;Frames;0;8;0;65535;0;0;-\nTLABEL;Last;0;16;0;65535;0;0;-\n";
  sim::ControllerConfig config = simtest::TestController();
  config.module.emplace();
  // ReadModuleKey returns an empty string on success. The script makes the node fill Last with a
  // running count, which the final check reads as streamed minus one.
  ASSERT_EQ(sim::ReadModuleKey("file", "io.txt", dir.Path(), *config.module), "");
  ASSERT_EQ(sim::ReadModuleKey("period_ms", "1", dir.Path(), *config.module), "");
  ASSERT_EQ(sim::ReadModuleKey("script", "PDO1RX Last counter", dir.Path(), *config.module), "");

  // The queued name answers the file dialog that BitBtn1 opens. Mask 0x11 is bit 0 for PDO1TX plus
  // bit 4 for PDO1RX.
  test::Responder().QueueFile(dir / "io.txt");
  test::Click(panel_.get(), "BitBtn1");
  ASSERT_EQ(custom_->GetEnabledPdo(), 0x11U);
  // Control 1 of section 0 is Pump, the row after the E2E row. It is set before the node starts,
  // so every protected frame carries 77, as values[1] confirms below.
  custom_->ControlsOf(0, 1).edit->setValue(77);
  StartSimulator(config);

  // Each LED click toggles the sender at once. It runs until the node has checked at least 50
  // protected frames, then stops so the output count is fixed before it is compared.
  test::Click(panel_.get(), "EnablePdo1tx");
  ASSERT_EQ(panel_->PdoTxThread(0)->Running.load(), 1);
  ASSERT_TRUE(test::WaitFor([&] { return State().module.sections[0].frames >= 50; }, 10s));
  test::Click(panel_.get(), "EnablePdo1tx");
  ASSERT_EQ(panel_->PdoTxThread(0)->Running.load(), 0);
  // Section 4 is PDO1RX, the input the node streams; 300 counted frames means the stream is well
  // under way.
  ASSERT_TRUE(test::WaitFor([&] { return custom_->FramesCounted(4) >= 300; }, 10s));
  sim::FaultSwitches faults = simulator_.Faults(0);
  faults.canopen.silentSection = 4;  // the stream stops; what was sent stays countable
  simulator_.SetFaults(0, faults);

  const sim::ModuleRecord module = State().module;
  const sim::ModuleRecord::Section& out = module.sections[0];
  EXPECT_EQ(out.e2eStatus[e2e::Ok], out.frames) << "every protected frame checks OK, none lost or repeated";
  EXPECT_EQ(out.outOfRange, 0U);
  ASSERT_EQ(out.values.size(), 3U);
  EXPECT_EQ(out.values[1], 77);

  // The stream is silenced first, so both counts stop moving and can become equal. The panel's
  // count may lag the node's while frames still wait to be handled.
  ASSERT_TRUE(test::WaitFor([&] { return custom_->FramesCounted(4) == State().module.sections[4].frames; }, 10s))
      << custom_->FramesCounted(4) << " of " << State().module.sections[4].frames;
  const std::uint32_t streamed = State().module.sections[4].frames;
  const TFCanOpenCustom::Controls& counter = custom_->ControlsOf(4, 0);
  const TFCanOpenCustom::Controls& last = custom_->ControlsOf(4, 1);
  // The counter control shows the panel's count as text, which must reach the node's total.
  ASSERT_TRUE(test::WaitFor([&] { return counter.value->text() == QString::number(streamed); }, 10s))
      << counter.value->text().toStdString() << " shown, " << streamed << " streamed";
  EXPECT_EQ(last.value->text(), QString::number(streamed - 1) + "-") << "the newest frame is shown, with its unit";
}

}  // namespace panel_e2e_test
