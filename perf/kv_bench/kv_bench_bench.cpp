// The motor test bench with both controllers connected to the simulated bench
// pair and its display refreshing, on its own timer thread, for 10 s: the
// mean bench tick period against 20 ticks (17.28 ms), and the frames each
// controller received per tick. The pair runs in a child process on a
// private virtual bus, on the real clock, and counts what reaches each of
// its nodes; the bench takes the pair's frames in on a receive thread of its
// own, as the program's receive thread does.
//
// Both controllers are started as a user starts them and the measurement
// begins once both show CONNECT, waited for at most 10 s (the bench's ticks
// come late on a loaded machine); a controller that does not connect is
// named with what it shows.
//
// Targets: period ÷ 17.28 ms within 1 %; frames received per controller per tick ≥ 0.99.

#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/kv_bench_form.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/child_process.h"
#include "perf/support/event_pump.h"
#include "perf/support/verdict.h"
#include "platform/canbus/bus.h"
#include "sim/bench_pair.h"
#include "tests/bench/kv_bench_windows.h"

namespace {

constexpr int kConnectBoundMs = 10000;
// Frames still on their way to the pair once the bench's timer stopped.
constexpr int kDrainBoundMs = 2000;

void RunFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The frames the pair counts: RPDO1, RPDO2 and SDO requests to its nodes.
bool Counted(std::uint32_t id, int node) {
  const std::uint32_t function = id & 0x780;
  return (id & 0x7F) == static_cast<std::uint32_t>(node) && (function == 0x200 || function == 0x300 || function == 0x600);
}

const char* LinkStateText(bench::BenchLinkState state) {
  switch (state) {
    case bench::BenchLinkState::Idle: return "idle";
    case bench::BenchLinkState::Connect: return "connected";
    case bench::BenchLinkState::Connecting: return "connecting";
    case bench::BenchLinkState::Fault: return "fault";
  }
  return "?";
}

// Each controller's state and what its panel shows, for a run that fails.
std::string ControllerStates(const bench::KvBenchModel& model) {
  std::string text;
  const char* const names[2] = {"DUT", "BACK"};
  for (int i = 0; i < 2; ++i) {
    const bench::TAG_CONTROLLER& c = model.bus.controllers[static_cast<std::size_t>(i)];
    if (i > 0) text += ", ";
    text += std::string(names[i]) + " " + LinkStateText(c.linkState) + " (\"" + c.status + "\")";
  }
  return text;
}

bool BothConnected(const bench::KvBenchModel& model) {
  return model.bus.controllers[0].linkState == bench::BenchLinkState::Connect &&
         model.bus.controllers[1].linkState == bench::BenchLinkState::Connect;
}

bool EitherFaulted(const bench::KvBenchModel& model) {
  return model.bus.controllers[0].linkState == bench::BenchLinkState::Fault ||
         model.bus.controllers[1].linkState == bench::BenchLinkState::Fault;
}

canbus::BusFrame ToBus(const CanFrame& f) {
  canbus::BusFrame b;
  b.id = f.identifier;
  b.length = f.length;
  std::copy(f.data, f.data + 8, b.data);
  return b;
}

CanFrame FromBus(const canbus::BusFrame& b) {
  CanFrame f;
  f.identifier = b.id;
  f.length = b.length;
  std::copy(b.data, b.data + 8, f.data);
  return f;
}

std::unique_ptr<canbus::Endpoint> OpenPeer(const std::string& bus) {
  canbus::EndpointOptions options;
  options.bus = bus;
  std::string error;
  auto endpoint = canbus::Endpoint::Open(options, &error);
  if (!endpoint) std::fprintf(stderr, "bus: %s\n", error.c_str());
  return endpoint;
}

// Frames a node of the pair took in: RPDO1, RPDO2 and SDO requests.
using Received = std::array<unsigned long long, 2>;

// The bench pair in a child process. Each byte the parent writes asks for
// the counts so far, answered as one line; closing the pipe ends the child.
class PairProcess {
 public:
  bool Start(const std::string& bus, const sim::BenchPairConfig& config) {
    if (!child_.Start([&](int ask, int answer) { return Run(bus, config, ask, answer); })) return false;
    Received none;
    return Counts(none);  // answers once the bus is open
  }

  bool Counts(Received& out) {
    const char c = 1;
    std::FILE* answers = child_.OutputStream();
    if (!answers || child_.Input() < 0 || write(child_.Input(), &c, 1) != 1) return false;
    return std::fscanf(answers, "%llu %llu", &out[0], &out[1]) == 2;
  }

  void Stop() { child_.Stop(); }

 private:
  static int Run(const std::string& bus, const sim::BenchPairConfig& config, int ask, int answer) {
    auto endpoint = OpenPeer(bus);
    if (!endpoint) return 1;
    sim::BenchPair pair(config);
    pair.SetSink([&endpoint](const CanFrame& f) { endpoint->Send(ToBus(f)); });
    const int nodes[2] = {config.dutNode, config.backNode};
    Received received{};
    const auto start = std::chrono::steady_clock::now();
    auto now = [&start] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    };
    for (;;) {
      pollfd p{ask, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char c;
        if (read(ask, &c, 1) != 1) break;  // the parent is done
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%llu %llu\n", received[0], received[1]);
        if (write(answer, line, static_cast<std::size_t>(n)) != n) break;
      }
      canbus::BusFrame b;
      const auto wait = std::chrono::microseconds(std::clamp<std::int64_t>(pair.NextDue() - now(), 0, 1000));
      const canbus::ReceiveResult r = endpoint->Receive(b, wait);
      if (r == canbus::ReceiveResult::Closed) return 1;
      pair.Advance(now() - pair.Now());
      if (r != canbus::ReceiveResult::Frame || b.kind != canbus::BusFrame::Data) continue;
      for (int i = 0; i < 2; ++i)
        if (Counted(b.id, nodes[i])) ++received[i];
      pair.OnFrame(FromBus(b));
    }
    endpoint->Close();
    return 0;
  }

  bench::ChildProcess child_;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bench::Args("kv_bench_bench [--seconds N]",
              "The motor test bench, both controllers connected, display refreshing: tick period and frames.")
      .Number("--seconds", seconds, 1, 3600, "how long to measure (default 10)")
      .Parse(argc, argv);
  const double loadAtStart = bench::LoadAverage();
  const std::string bus = "vbus:kv_bench_bench_" + std::to_string(::getpid());
  const sim::BenchPairConfig config;  // nodes 8 and 40, as the bench's edits
  const int nodes[2] = {config.dutNode, config.backNode};
  PairProcess pairProcess;
  if (!pairProcess.Start(bus, config)) {
    std::fprintf(stderr, "the bench pair did not start: its process did not answer\n");
    return 2;
  }
  const bench::BenchApplication app(argc, argv);
  auto endpoint = OpenPeer(bus);
  if (!endpoint) return 2;

  // What the bench's transmit hook counts into outlives the windows.
  const auto start = std::chrono::steady_clock::now();
  auto clock = [&start] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  };
  bool measuring = false;
  std::uint64_t firstTick = 0, lastTick = 0;
  std::int64_t firstTime = 0, lastTime = 0;
  Received sent{};  // frames sent that the pair counts, from the start
  bench_test::KvBenchWindowSet windows;
  TFKvBench* window = windows.bench.get();
  bench::KvBenchModel& model = window->Model();
  model.transmit = [&](const CanFrame& frame) -> CanResult {
    if (!endpoint->Send(ToBus(frame))) return 1;
    for (int i = 0; i < 2; ++i)
      if (Counted(frame.identifier, nodes[i])) ++sent[static_cast<std::size_t>(i)];
    if (!measuring) return 0;
    const std::uint64_t tick = model.tickCount;
    if (tick != lastTick) {
      if (firstTick == 0) {
        firstTick = tick;
        firstTime = clock();
      }
      lastTick = tick;
      lastTime = clock();
    }
    return 0;
  };
  std::atomic<bool> receiving{true};
  std::thread receiver([&] {
    canbus::BusFrame b;
    while (receiving)
      if (endpoint->Receive(b, std::chrono::milliseconds(50)) == canbus::ReceiveResult::Frame &&
          b.kind == canbus::BusFrame::Data)
        model.bus.Receive(FromBus(b));
  });
  const auto finish = [&] {
    window->DeleteBenchTimerThread();
    receiving = false;
    receiver.join();
    pairProcess.Stop();
    windows.Destroy();
  };

  std::printf("motor test bench, both controllers of the simulated pair, %d s (load average %.2f)\n", seconds,
              loadAtStart);
  window->show();
  model.FunctionClick(0, bench::BenchCommand::Start);
  model.FunctionClick(1, bench::BenchCommand::Start);
  // A controller in fault stays there until its RESET: no use waiting longer.
  const std::int64_t connectStart = clock();
  bench::WaitFor([&] { return BothConnected(model) || EitherFaulted(model); }, kConnectBoundMs);
  if (!BothConnected(model)) {
    std::printf("  the controllers did not connect within %d ms of START: %s\n", kConnectBoundMs,
                ControllerStates(model).c_str());
    std::printf("  load average at the end %.2f\n", bench::LoadAverage());
    std::printf("  TARGETS NOT MET: nothing measured, the controllers did not connect\n");
    finish();
    return 1;
  }
  std::printf("  both controllers connected %.0f ms after START\n", double(clock() - connectStart) / 1000);

  Received before{}, after{};
  const std::uint64_t ticksBefore = model.tickCount;
  bool countsRead = pairProcess.Counts(before);
  measuring = true;
  RunFor(seconds * 1000);
  measuring = false;
  const bool connected = BothConnected(model);
  const std::string statesAtEnd = ControllerStates(model);
  window->DeleteBenchTimerThread();
  const std::uint64_t ticksAfter = model.tickCount;
  // The last frames on their way reach the pair: it has counted every frame sent, or the bound passed.
  const bool drained = bench::WaitFor(
      [&] {
        countsRead = pairProcess.Counts(after) && countsRead;
        return !countsRead || (after[0] >= sent[0] && after[1] >= sent[1]);
      },
      kDrainBoundMs);
  const Received sentInAll = sent;
  finish();

  const double ticks = static_cast<double>(lastTick - firstTick);
  const double period = ticks > 0 ? double(lastTime - firstTime) / ticks / 1000.0 : 0;
  const double ratio = period / 17.28;
  const double counted = static_cast<double>(ticksAfter - ticksBefore);
  double perTick[2];
  for (std::size_t i = 0; i < 2; ++i)
    perTick[i] = counted > 0 && after[i] >= before[i] ? static_cast<double>(after[i] - before[i]) / counted : 0;
  std::printf("  bench ticks measured: %.0f in %.2f s\n", counted, double(lastTime - firstTime) / 1e6);
  std::printf("  mean tick period: %.3f ms (%.2f %% of 17.28 ms; target within 1 %%)\n", period, ratio * 100);
  std::printf("  frames the pair received per tick: DUT %.3f, BACK %.3f (target >= 0.99)\n", perTick[0], perTick[1]);
  std::printf("  from the start the bench sent DUT %llu, BACK %llu of the frames the pair counts; it counted %llu and "
              "%llu%s\n",
              sentInAll[0], sentInAll[1], after[0], after[1],
              drained ? "" : (" (still short " + std::to_string(kDrainBoundMs) + " ms after the timer stopped)").c_str());
  std::printf("  load average at the end %.2f\n", bench::LoadAverage());
  std::vector<std::string> misses;
  if (!countsRead) misses.push_back("the pair's counts could not be read");
  if (!connected) misses.push_back("a controller left CONNECT during the run: " + statesAtEnd);
  if (!(std::abs(ratio - 1) <= 0.01)) misses.push_back("the mean tick period is off by more than 1 %");
  const char* const names[2] = {"DUT", "BACK"};
  for (std::size_t i = 0; i < 2; ++i)
    if (!(perTick[i] >= 0.99)) misses.push_back(std::string("the ") + names[i] + " received fewer than 0.99 frames a tick");
  return bench::Verdict(misses);
}
