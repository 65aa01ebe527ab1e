// The bench window as a user runs it: its own timer thread, the PEAK stand-in
// on a private bus, and the simulator running the bench pair as a service on
// real time. Both controllers connect (the nodes wait for the service words,
// which the simulator takes from its profile data), Manual turns the shaft,
// an emergency and a silent PDO reach the panels, and RESET brings the BACK
// machine back.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench/kv_bench_form.h"
#include "bench/kv_bench_hooks.h"
#include "core/can/front_end.h"
#include "core/engine/reply_processor.h"
#include "foundation/client_profiles.h"
#include "foundation/profile_data.h"
#include "platform/ui/wheel.h"
#include "sim/simulator.h"
#include "tests/bench/kv_bench_windows.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/window_test.h"

namespace {

using namespace std::chrono_literals;

// Service words of the test's own (never the shipped ones).
constexpr std::array<std::uint32_t, 2> kWords = {0x13572468, 0x0F1E2D3C};

class KvBenchOnTheBus : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    savedWords_ = Profiles.Codes.BenchServiceWords;
    Profiles.Codes.BenchServiceWords = kWords;
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
    ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0);  // 500 kbit/s
    InstallReplyProcessor();  // frames reach the bench through its frame hook, as in the program

    sim::ControllerConfig config = simtest::TestController();
    config.node = 100;  // apart from the pair's nodes 8-10 and 40-42
    sim::BenchPairConfig pair;
    pair.waitForWords = true;  // no words in the section: the profile's
    pair.rampHzPerSecond = 200;
    config.bench = pair;
    ProfileData profiles = simtest::TestProfiles();
    profiles.Codes.BenchServiceWords = kWords;
    simulator_.SetProfileData(profiles);
    std::string error;
    ASSERT_GE(simulator_.AddController(config, &error), 0) << error;
    ASSERT_TRUE(simulator_.Start(bus_, &error)) << error;

    windows_ = std::make_unique<bench_test::KvBenchWindowSet>();
    bench_ = windows_->bench.get();
    bench_->show();  // the first show starts the bench's timer thread
    test::Pump();
  }

  void TearDown() override {
    windows_.reset();
    bench_ = nullptr;
    KvBenchWindowHooks() = KvBenchHooks{};
    simulator_.Stop();
    Profiles.Codes.BenchServiceWords = savedWords_;
    DriverEndToEnd::TearDown();
  }

  // Sets one machine's switches (0 DUT, 1 BACK) on the running node.
  template <typename Change>
  void Switch(int machine, Change change) {
    sim::FaultSwitches faults = simulator_.Faults(0);
    change(faults.bench[static_cast<std::size_t>(machine)]);
    simulator_.SetFaults(0, faults);
  }

  // Waits until `done` holds. A busy machine slows both the bench's ticks
  // and the delivery of the pair's frames, so the wait ends only when both
  // `ticks` bench ticks and a minute have passed (or, should the bench stop
  // ticking, five minutes).
  bool WaitTicks(const std::function<bool()>& done, std::uint64_t ticks = 200) {
    const std::uint64_t from = bench_->Model().tickCount;
    const auto start = std::chrono::steady_clock::now();
    auto givenUp = [&] {
      const auto waited = std::chrono::steady_clock::now() - start;
      return (bench_->Model().tickCount - from >= ticks && waited >= 60s) || waited >= 300s;
    };
    return test::WaitFor([&] { return done() || givenUp(); }, std::chrono::hours(1)) && done();
  }

  bool WaitText(const char* name, const std::string& text) {
    return WaitTicks([&] {
      bench_->TimerGraphRefreshTimer();
      return test::Text(bench_, name) == text;
    });
  }

  std::int32_t Raw(int controller, int object) const {
    return bench_->Model().bus.controllers[static_cast<std::size_t>(controller)].Raw(object);
  }

  sim::Simulator simulator_;
  std::unique_ptr<bench_test::KvBenchWindowSet> windows_;
  TFKvBench* bench_ = nullptr;
  std::optional<std::array<std::uint32_t, 2>> savedWords_;
};

TEST_F(KvBenchOnTheBus, ConnectManualEmergencyFaultAndReset) {
  ASSERT_NE(bench_->BenchTimerThread(), nullptr);
  QWidget* bench = bench_;

  // Both controllers connect: NMT, life times, the words, the five SDO objects.
  test::Click(bench, "BStartDut");
  test::Click(bench, "BStartBack");
  ASSERT_TRUE(WaitText("LStatusDut", "CONNECT")) << test::Text(bench, "LStatusDut");
  ASSERT_TRUE(WaitText("LStatusBack", "CONNECT")) << test::Text(bench, "LStatusBack");
  // The five objects are read in turn, one every 16 ticks: a whole round
  // takes 80 ticks; five rounds are waited for.
  constexpr int kProtocol = 31;
  ASSERT_TRUE(WaitTicks(
      [&] {
        for (int c = 0; c < 2; ++c)
          if (Raw(c, bench::obj::NominalCurrent) != 150 || Raw(c, bench::obj::NominalBattery) != 48 ||
              Raw(c, kProtocol) != 3)
            return false;
        return true;
      },
      400))
      << "DUT " << test::Text(bench, "LStatusDut") << ", BACK " << test::Text(bench, "LStatusBack");

  // Manual: the DUT drives the shaft to 900 rpm and the BACK turns with it.
  test::Click(bench, "GMode1");
  test::FindAs<ui::Wheel>(bench, "VrTargetSpeedDut")->setValue(900);
  ASSERT_TRUE(WaitTicks([&] { return Raw(0, bench::obj::Speed) == 900 && Raw(1, bench::obj::Speed) == 900; }))
      << Raw(0, bench::obj::Speed) << " " << Raw(1, bench::obj::Speed);
  bench_->TimerGraphRefreshTimer();
  EXPECT_EQ(test::Text(bench, "LSpeedDut"), "900");
  test::CheckLayout(bench, "KvBenchOnTheBus");

  // Emergencies of the DUT's node and of node + 1 land in their own labels.
  Switch(0, [](sim::BenchMachineSwitches& s) {
    s.emergency = 0x31;
    s.emergencyUs = 0x42;
  });
  ASSERT_TRUE(WaitText("LAlarmDut", "49")) << test::Text(bench, "LAlarmDut");
  ASSERT_TRUE(WaitText("LAlarm_usDut", "66")) << test::Text(bench, "LAlarm_usDut");
  EXPECT_EQ(test::Text(bench, "LAlarmBack"), "0");

  // The BACK's TPDO1 falls silent: a fault there, the DUT goes on.
  Switch(1, [](sim::BenchMachineSwitches& s) { s.silentTpdo1 = true; });
  ASSERT_TRUE(WaitText("LStatusBack", "NO CANMSG PDO1")) << test::Text(bench, "LStatusBack");
  EXPECT_EQ(test::Text(bench, "LStatusDut"), "CONNECT");

  // RESET (NMT reset node, the boot-up frame) and START bring it back.
  Switch(1, [](sim::BenchMachineSwitches& s) { s.silentTpdo1 = false; });
  test::Click(bench, "BResetBack");
  ASSERT_TRUE(WaitText("LStatusBack", "IDLE")) << test::Text(bench, "LStatusBack");
  test::Click(bench, "BStartBack");
  ASSERT_TRUE(WaitText("LStatusBack", "CONNECT")) << test::Text(bench, "LStatusBack");
  EXPECT_TRUE(test::Responder().MessageTexts().empty()) << test::Responder().MessageTexts()[0];
}

}  // namespace
