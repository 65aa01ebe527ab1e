// The bench window as a user runs it: its own timer thread, the PEAK stand-in
// on a private bus, and the simulator running the bench pair as a service on
// real time. Both controllers connect (the nodes wait for the service words,
// which the simulator takes from its profile data), Manual turns the shaft,
// an emergency and a silent PDO reach the panels, and RESET brings the BACK
// machine back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/kv_bench_form.h"
#include "bench/kv_bench_hooks.h"
#include "core/can/frame_log.h"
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

// The bench faults a link after 51 ticks without a TPDO1 and 126 without a
// TPDO2, ticks of 20 x 0.864 ms at the least: no such fault without a pause
// this long in what the receive path took in.
constexpr std::chrono::microseconds kTpdo1Limit{50 * 20 * 864};
constexpr std::chrono::microseconds kTpdo2Limit{125 * 20 * 864};

// When the program's receive path took in each TPDO1 and TPDO2 of the pair.
struct TpdoReceipts {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> frames;
};
TpdoReceipts& Receipts() {
  static TpdoReceipts receipts;
  return receipts;
}
void RecordTpdo(const CanFrame& frame, std::uint16_t, double) {
  const std::uint32_t function = frame.identifier & 0x780;
  if (function != 0x180 && function != 0x280) return;
  std::lock_guard lock(Receipts().mutex);
  Receipts().frames.emplace_back(frame.identifier, std::chrono::steady_clock::now());
}

class KvBenchOnTheBus : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    savedWords_ = Profiles.Codes.BenchServiceWords;
    Profiles.Codes.BenchServiceWords = kWords;
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
    ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0);  // 500 kbit/s
    InstallReplyProcessor();  // frames reach the bench through its frame hook, as in the program
    {
      std::lock_guard lock(Receipts().mutex);
      Receipts().frames.clear();
    }
    CanMonitor::SetStoreHook(RecordTpdo);
    start_ = std::chrono::steady_clock::now();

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
  // ticking, five minutes). Link faults that no switch asked for are mended
  // meanwhile, or end the wait (MendLinkFault).
  bool WaitTicks(const std::function<bool()>& done, std::uint64_t ticks = 200) {
    const std::uint64_t from = bench_->Model().tickCount;
    const auto start = std::chrono::steady_clock::now();
    auto givenUp = [&] {
      const auto waited = std::chrono::steady_clock::now() - start;
      return (bench_->Model().tickCount - from >= ticks && waited >= 60s) || waited >= 300s;
    };
    const bool held = test::WaitFor(
        [&] {
          MendLinkFault(0);
          MendLinkFault(1);
          return !unexplained_.empty() || done() || givenUp();
        },
        std::chrono::hours(1));
    if (!unexplained_.empty()) {
      ADD_FAILURE() << unexplained_ << Tpdo1Pauses();
      return false;
    }
    return held && done();
  }

  // Starts machine `c` (0 DUT, 1 BACK); its link counts from now.
  void Start(int c) {
    linkSince_[static_cast<std::size_t>(c)] = std::chrono::steady_clock::now();
    test::Click(bench_, c == 0 ? "BStartDut" : "BStartBack");
  }

  // The longest pause since `from` (up to now) between the frames on `id`
  // that the receive path took in.
  static std::chrono::steady_clock::duration LongestPause(std::uint32_t id, std::chrono::steady_clock::time_point from) {
    std::lock_guard lock(Receipts().mutex);
    std::chrono::steady_clock::duration gap{};
    auto previous = from;
    for (const auto& [frame, time] : Receipts().frames) {
      if (frame != id || time < from) continue;
      gap = std::max(gap, time - previous);
      previous = time;
    }
    return std::max(gap, std::chrono::steady_clock::now() - previous);
  }

  // A link fault of machine `c` that no switch asked for. A busy machine can
  // hold up the simulator or the receive thread past the bench's limit; then
  // the fault is right, and the machine is reset and started again as an
  // operator would. Without such a pause it is the bench's own fault.
  void MendLinkFault(int c) {
    const auto i = static_cast<std::size_t>(c);
    const std::string suffix = c == 0 ? "Dut" : "Back";
    const std::string status = test::Text(bench_, ("LStatus" + suffix).c_str());
    if (restarting_[i]) {
      if (status == "IDLE") {
        restarting_[i] = false;
        Start(c);
      }
      return;
    }
    const bool pdo1 = status == "NO CANMSG PDO1";
    if (faultExpected_[i] || (!pdo1 && status != "NO CANMSG PDO2")) return;
    const std::uint32_t node = c == 0 ? 8 : 40;
    const auto pause = LongestPause((pdo1 ? 0x180 : 0x280) + node, linkSince_[i]);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    if (pause < (pdo1 ? std::chrono::steady_clock::duration(kTpdo1Limit) : std::chrono::steady_clock::duration(kTpdo2Limit))) {
      unexplained_ = suffix + ": " + status + " with no pause past the limit (longest " + std::to_string(ms) + " ms)";
      return;
    }
    std::cerr << suffix << ": " << status << " after a pause of " << ms << " ms on a busy machine: started again\n";
    restarting_[i] = true;
    test::Click(bench_, ("BReset" + suffix).c_str());
  }

  bool WaitText(const char* name, const std::string& text) {
    return WaitTicks([&] {
      bench_->TimerGraphRefreshTimer();
      return test::Text(bench_, name) == text;
    });
  }

  // For a link that failed: each machine's longest pause between TPDO1s as
  // the simulator sent them and as the receive path took them in, and when
  // it ended. The bench faults after 51 ticks (about 0.9 s) without one.
  std::string Tpdo1Pauses() {
    using std::chrono::steady_clock;
    auto longest = [&](const std::vector<steady_clock::time_point>& times) {
      steady_clock::duration gap{}, end{};
      for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > gap) {
          gap = times[i] - times[i - 1];
          end = times[i] - start_;
        }
      auto ms = [](steady_clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
      return std::to_string(ms(gap)) + " ms to +" + std::to_string(ms(end)) + " ms";
    };
    std::string text;
    for (const std::uint32_t node : {8u, 40u}) {
      std::vector<steady_clock::time_point> sent, received;
      for (const sim::LoggedFrame& f : simulator_.FrameLog())
        if (f.direction == sim::LoggedFrame::Sent && f.frame.identifier == 0x180 + node) sent.push_back(f.time);
      {
        std::lock_guard lock(Receipts().mutex);
        for (const auto& [id, time] : Receipts().frames)
          if (id == 0x180 + node) received.push_back(time);
      }
      text += "\n  node " + std::to_string(node) + " TPDO1: longest pause sent " + longest(sent) + ", received " +
              longest(received);
    }
    return text;
  }

  std::int32_t Raw(int controller, int object) const {
    return bench_->Model().bus.controllers[static_cast<std::size_t>(controller)].Raw(object);
  }

  sim::Simulator simulator_;
  std::unique_ptr<bench_test::KvBenchWindowSet> windows_;
  TFKvBench* bench_ = nullptr;
  std::optional<std::array<std::uint32_t, 2>> savedWords_;
  std::chrono::steady_clock::time_point start_;
  std::array<std::chrono::steady_clock::time_point, 2> linkSince_{};
  std::array<bool, 2> faultExpected_{};
  std::array<bool, 2> restarting_{};
  std::string unexplained_;
};

TEST_F(KvBenchOnTheBus, ConnectManualEmergencyFaultAndReset) {
  ASSERT_NE(bench_->BenchTimerThread(), nullptr);
  QWidget* bench = bench_;

  // Both controllers connect: NMT, life times, the words, the five SDO objects.
  Start(0);
  Start(1);
  ASSERT_TRUE(WaitText("LStatusDut", "CONNECT")) << test::Text(bench, "LStatusDut") << Tpdo1Pauses();
  ASSERT_TRUE(WaitText("LStatusBack", "CONNECT")) << test::Text(bench, "LStatusBack") << Tpdo1Pauses();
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
      << "DUT " << test::Text(bench, "LStatusDut") << ", BACK " << test::Text(bench, "LStatusBack") << Tpdo1Pauses();

  // Manual: the DUT drives the shaft to 900 rpm and the BACK turns with it.
  test::Click(bench, "GMode1");
  ui::Wheel* speed = test::FindAs<ui::Wheel>(bench, "VrTargetSpeedDut");
  speed->setValue(900);
  ASSERT_TRUE(WaitTicks([&] {
    if (speed->value() == 0) speed->setValue(900);  // a link fault zeroes the wheel
    return Raw(0, bench::obj::Speed) == 900 && Raw(1, bench::obj::Speed) == 900;
  }))
      << Raw(0, bench::obj::Speed) << " " << Raw(1, bench::obj::Speed) << Tpdo1Pauses();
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
  faultExpected_[1] = true;
  Switch(1, [](sim::BenchMachineSwitches& s) { s.silentTpdo1 = true; });
  ASSERT_TRUE(WaitText("LStatusBack", "NO CANMSG PDO1")) << test::Text(bench, "LStatusBack");
  EXPECT_TRUE(WaitText("LStatusDut", "CONNECT")) << test::Text(bench, "LStatusDut");

  // RESET (NMT reset node, the boot-up frame) and START bring it back.
  Switch(1, [](sim::BenchMachineSwitches& s) { s.silentTpdo1 = false; });
  test::Click(bench, "BResetBack");
  ASSERT_TRUE(WaitText("LStatusBack", "IDLE")) << test::Text(bench, "LStatusBack");
  faultExpected_[1] = false;
  Start(1);
  ASSERT_TRUE(WaitText("LStatusBack", "CONNECT")) << test::Text(bench, "LStatusBack");
  EXPECT_TRUE(test::Responder().MessageTexts().empty()) << test::Responder().MessageTexts()[0];
}

}  // namespace
