// The back-to-back test's receive PDOs as the CANopen panel sends them: four
// sender timer threads (38 ticks for PDO1, 76 for the others, the panel's
// intervals at latency 100) whose events build the frames with the panel's
// SendMsg from the test's GetTxPdo, onto a virtual bus where the simulated
// pair (nodes 1 and 8) takes them and answers with its TPDOs, which a receive
// thread hands to the test's frame hook. The test window runs its own 100 ms
// scheduler from START.
//
// Figures: per slot, the mean period between the pair's receptions of its
// RPDO, divided by the sender's interval (target 1 within 2 %), with the
// median and 99th percentile; the test's status at the end (it must still be
// running: no silence alarm).

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/test_btb_form.h"
#include "canopen/canopen_master.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"
#include "platform/canbus/bus.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "sim/simulator.h"

namespace {

constexpr int kSenderKinds[4] = {1, 2, 6, 7};
constexpr std::uint32_t kSlotIds[4] = {0x201, 0x301, 0x208, 0x308};

// A profile of the benchmark's own: the pair needs no keys.
ProfileData BenchProfiles() {
  ProfileData data;
  for (ClientProfile& p : data.ClientProfileTable) p.ProfileName = "OTHER";
  data.ClientProfileTable[0].ProfileName = "BENCH";
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bench::Args("btb_senders_bench [--seconds N]",
              "The back-to-back test's RPDO senders against the simulated pair: periods against 38 and 76 ticks.")
      .Number("--seconds", seconds, 2, 3600, "how long to run the test (default 10)")
      .Parse(argc, argv);
  const bench::BenchApplication app(argc, argv);

  const std::string bus = bench::PrivateBus("btb-senders-bench");
  sim::Simulator simulator;
  simulator.SetProfileData(BenchProfiles());
  sim::ControllerConfig pairNode;
  pairNode.name = "BTB PAIR";
  pairNode.node = 50;
  pairNode.addressing = sim::Addressing::CanOpen;
  pairNode.profile = "BENCH";
  pairNode.btbPair = sim::BtbPairConfig{};
  std::string error;
  if (simulator.AddController(pairNode, &error) < 0 || !simulator.Start(bus, &error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 2;
  }
  canbus::EndpointOptions options;
  options.bus = bus;
  std::unique_ptr<canbus::Endpoint> pc = canbus::Endpoint::Open(options, &error);
  if (!pc) {
    std::fprintf(stderr, "bus: %s\n", error.c_str());
    return 2;
  }

  auto window = std::make_unique<TFTestBTB>();
  canopen_master::PanelControls controls;
  canopen_master::PanelCounters counters;
  const auto panel = [&](int kind, std::uint32_t value) {
    canopen_master::BtbSource btb;
    for (int slot = 0; slot < 4; ++slot) btb.BtbPdoActive[std::size_t(slot)] = window->BtbPdoActive(slot);
    btb.GetTxPdo = [&](int slot, CanFrame& frame) { return window->GetTxPdo(slot, frame); };
    for (const CanFrame& f :
         canopen_master::SendMsg(std::uint8_t(kind), value, CanFrame{}, controls, counters, nullptr, btb).frames) {
      canbus::BusFrame frame;
      frame.id = f.identifier;
      frame.length = f.length;
      std::copy(f.data, f.data + 8, frame.data);
      pc->Send(frame);
    }
  };
  std::array<std::unique_ptr<os::TimerThread>, 4> senders;
  for (int slot = 0; slot < 4; ++slot) {
    senders[std::size_t(slot)] = std::make_unique<os::TimerThread>(true);
    senders[std::size_t(slot)]->Interval = std::int32_t(canopen_master::SenderInterval(slot, 100));
    senders[std::size_t(slot)]->SetOnTimer([&panel, slot](os::TimerThread*) { panel(kSenderKinds[slot], 0); });
  }
  BtbHooks& hooks = BtbWindowHooks();
  hooks.SetPanelNodeTag = [&controls](int node) { controls.node = std::uint32_t(node); };
  hooks.SendMsg = [&panel](int kind, int value) { panel(kind, std::uint32_t(value)); };
  hooks.SetRunning = [&senders](int slot, bool on) { senders[std::size_t(slot)]->SetRunning(on ? 1 : 0); };

  std::atomic<bool> receiving{true};
  std::thread receiver([&] {
    canbus::BusFrame in;
    while (receiving.load()) {
      if (pc->Receive(in, std::chrono::milliseconds(50)) != canbus::ReceiveResult::Frame) continue;
      if (in.kind != canbus::BusFrame::Data) continue;
      CanFrame frame;
      frame.identifier = in.id;
      frame.length = in.length;
      std::copy(in.data, in.data + 8, frame.data);
      TFTestBTB::UpdateDataControlFromCan(frame);
    }
  });

  window->show();
  const std::uint64_t from = simulator.NextSequence();
  window->BstartClick();
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  const std::string status = window->Model().status;
  window->BstopClick();
  window->TimerSchedulerTimer();
  const auto log = simulator.FrameLog();
  for (auto& sender : senders) sender->SetRunning(0);
  receiving.store(false);
  receiver.join();
  window.reset();
  BtbWindowHooks() = BtbHooks{};
  simulator.Stop();

  std::printf("back-to-back senders against the simulated pair, %d s, load average %.2f\n", seconds,
              bench::LoadAverage());
  bool met = status.rfind("RUNNING", 0) == 0;
  for (int slot = 0; slot < 4; ++slot) {
    std::vector<double> periods;
    bool have = false;
    std::chrono::steady_clock::time_point last;
    for (const sim::LoggedFrame& f : log) {
      if (f.sequence < from || f.direction != sim::LoggedFrame::Received || f.frame.identifier != kSlotIds[slot])
        continue;
      if (have) periods.push_back(std::chrono::duration<double>(f.time - last).count() / os::kTickSeconds);
      last = f.time;
      have = true;
    }
    const double interval = canopen_master::SenderInterval(slot, 100);
    double mean = 0;
    for (const double p : periods) mean += p;
    mean = periods.empty() ? 0 : mean / double(periods.size());
    const double ratio = mean / interval;
    const bool ok = std::fabs(ratio - 1.0) <= 0.02 && periods.size() > 10;
    met = met && ok;
    std::printf("  slot %d (0x%03X): %zu periods, mean %.2f ticks / %.0f = %.4f (target 1 within 2 %%), "
                "median %.2f, 99th percentile %.2f ticks %s\n",
                slot, unsigned(kSlotIds[slot]), periods.size(), mean, interval, ratio, bench::Percentile(periods, 0.5),
                bench::Percentile(periods, 0.99), ok ? "" : "OUT OF TARGET");
  }
  std::printf("  test status at the end: %s\n", status.c_str());
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  return met ? 0 : 1;
}
