// The master panel's frames as the simulated controller and module take them:
// NMT, both life time writes, RPDO1 in both layouts and RPDO2 without a
// life-bit or counter fault, and a module's protected section with E2E
// status 0 on every frame.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "canopen/canopen_master.h"
#include "sim/controller_config.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/work_dir.h"

namespace {

using canopen_master::BtbSource;
using canopen_master::PanelControls;
using canopen_master::PanelCounters;
using canopen_master::SendMsg;

void Send(simtest::SimBench& bench, const canopen_master::SendPlan& plan) {
  for (const CanFrame& f : plan.frames) bench.Send(f.identifier, simtest::Bytes(f.data, f.data + f.length));
}

// Every frame sent before has been taken: an upload of 0x100D answered.
void Barrier(simtest::SimBench& bench) { ASSERT_TRUE(bench.Ask({0x40, 0x0D, 0x10, 0x00, 0, 0, 0, 0}).has_value()); }

TEST(MasterOnSim, NmtLifeTimeAndBothRpdoLayouts) {
  for (const bool eps : {false, true}) {
    SCOPED_TRACE(eps ? "eps" : "standard");
    sim::ControllerConfig config = simtest::TestController();
    config.canopen.emplace();
    config.canopen->start = sim::NmtState::PreOperational;
    config.canopen->epsLayout = eps;
    simtest::SimBench bench({config});

    PanelControls controls;
    controls.node = 1;
    controls.eps = eps;
    controls.VrTargetSpeed = 500;
    controls.VrSteerAngle = -1;
    controls.R[0] = true;
    PanelCounters counters;
    const BtbSource btb;
    // The panel never waits for the confirmations; the test takes them so that the barrier below is the last.
    Send(bench, SendMsg(3, 62, {}, controls, counters, nullptr, btb));
    ASSERT_EQ(bench.Next(0x581), (simtest::Bytes{0x60, 0x0D, 0x10, 0x00, 0, 0, 0, 0}));
    Send(bench, SendMsg(4, 62, {}, controls, counters, nullptr, btb));
    ASSERT_EQ(bench.Next(0x582), (simtest::Bytes{0x60, 0x0D, 0x10, 0x00, 0, 0, 0, 0}));
    controls.node = 0;  // NMT to every node
    Send(bench, SendMsg(0, 1, {}, controls, counters, nullptr, btb));
    controls.node = 1;
    constexpr int kFrames = 40;  // the Eps counter wraps twice
    for (int i = 0; i < kFrames; ++i) {
      Send(bench, SendMsg(1, 0, {}, controls, counters, nullptr, btb));
      Send(bench, SendMsg(2, 0, {}, controls, counters, nullptr, btb));
    }
    Barrier(bench);
    const sim::CanOpenRecord record = bench.Sim().State(0).canopen;
    EXPECT_EQ(record.nmt, sim::NmtState::Operational);
    EXPECT_EQ(record.lifeTimeFactor[0], 62);
    EXPECT_EQ(record.lifeTimeFactor[1], 62);
    for (const auto& rpdo : record.rpdo) {
      EXPECT_EQ(rpdo.frames, static_cast<std::uint32_t>(kFrames));
      EXPECT_EQ(rpdo.ignored, 0u);
      EXPECT_EQ(rpdo.lifeBitFaults, 0u);
      EXPECT_EQ(rpdo.counterFaults, 0u);
    }
  }
}

TEST(MasterOnSim, ModuleSectionsPassTheModulesCheck) {
  test::WorkDir dir(false);
  std::ofstream(dir / "io.txt", std::ios::binary)
      << "[PDO2TX]\nID;522\nTCRC2E2;e2e;0x41;0x42;0x43;0x44;0x45;0x46;0x47;0x48;0x49;0x4A;0x4B;0x4C;0x4D;0x4E;0x4F;0x50\n"
         "TVRNUMEDIT;Pump;16;8;0;255;0;0;%\nSTUFFING_BIT;Alive;24;1;0;1;0;0;-\n";
  sim::ControllerConfig config = simtest::TestController();
  config.module.emplace();
  ASSERT_EQ(sim::ReadModuleKey("file", "io.txt", dir.Path(), *config.module), "");
  simtest::SimBench bench({config});

  ModuleDescription module;
  ASSERT_TRUE(module.Load(dir / "io.txt").error.empty());
  module.Sections[1].Components[1].Value = 77;
  PanelControls controls;
  PanelCounters counters;
  constexpr int kFrames = 50;
  for (int i = 0; i < kFrames; ++i) Send(bench, SendMsg(2, 0, {}, controls, counters, &module, {}));
  Barrier(bench);
  const sim::ModuleRecord::Section section = bench.Sim().State(0).module.sections[1];
  EXPECT_EQ(section.frames, static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(section.e2eStatus[e2e::Ok], static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(section.outOfRange, 0u);
  EXPECT_EQ(section.values[1], 77);
}

}  // namespace
