// How fast the receive path takes frames in: a sender on the virtual bus
// feeds the stand-in vendor library, and the program's own driver, front end,
// LogCanFrame and an empty ElaboraCan take them out.
//
// Two figures per driver, as multiples of the fastest a 1 Mbit/s bus carries
// (9,009 standard frames of 8 bytes per second, 111 bits each):
//  - sustained: frames sent back to back at 1 Mbit/s for a while, all arrive?
//    (the virtual bus paces every frame at its bit time, so this is the
//    highest sustained rate the bus itself can offer);
//  - drain: the receive loop is held while a burst fills the adapter's queue,
//    then released; the rate at which the burst comes out is what the path
//    can take in. With no frame lost it is the rate a faster sender could
//    sustain. Every round is printed.
// Beside the sustained run, the wake-ups a frame of the receive thread and of
// a vendor-wait watcher, where the driver has one.
//
// The bus's load is checked on the wire: a recorder, one more node on the
// bus, hears the sustained run and its rate is taken from the wire's own times
// of the frames, so a path that falls behind shows as frames late or lost,
// not as a bus that was not loaded.
//
// --busy keeps the program to one processor, as the program does, with a
// thread that never sleeps beside it; the sender and the recorder stand for
// the bus's other nodes and stay on the other processors.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "perf/can_receive/bench_adapters.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/busy_neighbour.h"
#include "perf/support/verdict.h"
#include "platform/canbus/bus.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBusFramesPerSecond = 1e6 / 111.0;  // 9,009

std::atomic<std::uint64_t> g_count{0};
std::atomic<std::int64_t> g_firstNs{0};
std::atomic<std::int64_t> g_lastNs{0};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The empty reply processor: counts and notes the time.
void CountFrame(const CanFrame&) {
  const std::int64_t now = NowNs();
  if (g_count.fetch_add(1, std::memory_order_relaxed) == 0) g_firstNs.store(now, std::memory_order_relaxed);
  g_lastNs.store(now, std::memory_order_relaxed);
}

void ResetCount() {
  g_count.store(0);
  g_firstNs.store(0);
  g_lastNs.store(0);
}

// The times the threads of one name gave the processor up, asleep or put
// aside, each followed by a wake-up; -1 when no thread has that name.
struct WakeCount {
  long long asleep = -1, aside = -1;
};

WakeCount WakeUps(const char* name) {
  WakeCount total;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return total;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    char comm[64] = {};
    if (FILE* f = std::fopen((task + "/comm").c_str(), "r")) {
      if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
      std::fclose(f);
    }
    comm[std::strcspn(comm, "\n")] = 0;
    if (std::strcmp(comm, name) != 0) continue;
    FILE* status = std::fopen((task + "/status").c_str(), "r");
    if (!status) continue;
    if (total.asleep < 0) total = {0, 0};
    char line[128];
    long long count = 0;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &count) == 1) total.asleep += count;
      if (std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &count) == 1) total.aside += count;
    }
    std::fclose(status);
  }
  closedir(dir);
  return total;
}

// The baseline: a driver that reads the bus endpoint directly, with no vendor
// library in between. It shows what the front end and the bus cost alone.
class BusOnlyDriver : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::Peak; }
  bool Load() override { return true; }
  std::int32_t Open(const AdapterOpenArgs& args) override {
    canbus::EndpointOptions options;
    options.bitRate = BitRateOfIndex(args.bitRate);
    endpoint_ = canbus::Endpoint::Open(options);
    return endpoint_ ? 0 : 1;
  }
  std::int32_t Transmit(const CanFrame&) override { return 0; }
  void Receive() override {
    canbus::BusFrame in;
    while (CanFrontEnd::AdapterOpen.load() &&
           endpoint_->Receive(in, std::chrono::nanoseconds(0)) == canbus::ReceiveResult::Frame) {
      CanFrame frame;
      frame.identifier = in.id;
      frame.length = in.length;
      std::copy(in.data, in.data + 8, frame.data);
      LogCanFrame(frame, MonitorFrameKind::DriverTime, 0);
      ElaboraCan(frame);
    }
  }
  void Close() override { endpoint_.reset(); }

 private:
  std::unique_ptr<canbus::Endpoint> endpoint_;
};

struct Kind {
  AdapterKind kind;
  const char* name;
  AdapterOpenArgs args;  // device, bitRate 6 (1 Mbit/s), hardware, channel, spare, errorFrames, extendedIds
  bool busOnly = false;
};

// The bus alone (a driver that only counts), then every adapter.
std::vector<Kind> Kinds() {
  std::vector<Kind> kinds{{AdapterKind::Peak, "bus only", bench::kBenchAdapters[0].args, true}};
  for (const bench::BenchAdapter& a : bench::kBenchAdapters) kinds.push_back({a.kind, a.name, a.args, false});
  return kinds;
}

bool WaitForCount(std::uint64_t expected, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (g_count.load() < expected && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_count.load() >= expected;
}

// Frames the receive path also logs and passes on as ordinary data frames.
canbus::BusFrame BenchFrame(std::uint32_t n) {
  canbus::BusFrame frame;
  frame.id = 0x180 + (n % 0x400);
  frame.length = 8;
  for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(n >> (i % 4 * 8));
  return frame;
}

bool SendBurst(canbus::Endpoint& sender, std::uint32_t count) {
  for (std::uint32_t n = 0; n < count; ++n)
    if (!sender.Send(BenchFrame(n))) return false;
  return true;
}

// One more node on the bus, off the program's processor: the frames the wire
// carried and the wire's own times of the first and the last.
class WireRecorder {
 public:
  WireRecorder(const std::string& bus, bench::BusyNeighbour& neighbour) {
    canbus::EndpointOptions options;
    options.bus = bus;
    options.bitRate = 1000000;
    endpoint_ = canbus::Endpoint::Open(options);
    if (endpoint_) thread_ = neighbour.OffTheProgramsProcessor([this] { return std::thread([this] { Hear(); }); });
  }
  WireRecorder(const WireRecorder&) = delete;
  WireRecorder& operator=(const WireRecorder&) = delete;
  ~WireRecorder() { Stop(); }

  // Stops hearing once `count` frames were heard, or at the limit.
  void StopAfter(std::uint64_t count, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (heard_.load() < count && Clock::now() < deadline && thread_.joinable())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Stop();
  }

  // Frames a second on the wire from the first heard to the last; 0 with
  // fewer than two.
  double Rate() const {
    const std::uint64_t heard = heard_.load();
    const double span = (lastNs_.load() - firstNs_.load()) * 1e-9;
    return heard > 1 && span > 0 ? static_cast<double>(heard - 1) / span : 0;
  }

 private:
  void Hear() {
    canbus::BusFrame frame;
    while (!stop_.load()) {
      if (endpoint_->Receive(frame, std::chrono::milliseconds(20)) != canbus::ReceiveResult::Frame ||
          frame.kind != canbus::BusFrame::Data)
        continue;
      if (heard_.load() == 0) firstNs_.store(frame.timeNs);
      lastNs_.store(frame.timeNs);
      heard_.fetch_add(1);
    }
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<canbus::Endpoint> endpoint_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> heard_{0};
  std::atomic<std::int64_t> firstNs_{0}, lastNs_{0};
  std::thread thread_;
};

// One drain round: the burst, the frames that came out, their rate.
struct Round {
  std::uint32_t burst = 0;
  std::uint64_t received = 0;
  double rate = 0;  // frames per second; 0 when frames were lost
};

struct Figures {
  bool opened = false;
  std::string why;
  std::uint64_t sustainedSent = 0, sustainedReceived = 0;
  double busRate = 0;        // frames per second the wire carried
  double sustainedRate = 0;  // frames per second that reached the path
  std::vector<Round> rounds;  // every round, in order
  std::uint32_t burst = 0;    // the burst of the last rounds, 0 if none was lossless
  // Over the sustained run; asleep -1 for a thread the driver does not have.
  WakeCount receiveWakes, watcherWakes;
};

Figures Measure(const Kind& k, canbus::Endpoint& sender, const std::string& bus, double seconds,
                bench::BusyNeighbour& neighbour) {
  Figures f;
  CanFrontEnd::ResetForTesting();
  CanFrontEnd::SetDriverFactoryForTesting(
      k.busOnly ? CanFrontEnd::DriverFactory([](AdapterKind) { return std::make_unique<BusOnlyDriver>(); })
                : CanFrontEnd::DriverFactory());
  SetElaboraCanHook(&CountFrame);
  const CanResult selected = CanFrontEnd::SelectAdapter(k.kind);
  if (selected != 0) {
    f.why = "select: " + CanFrontEnd::ResultText(selected);
    return f;
  }
  const AdapterOpenArgs& a = k.args;
  const CanResult started =
      CanFrontEnd::Start(a.device, a.bitRate, a.hardware, a.channel, a.spare, a.errorFrames, a.extendedIds);
  if (started != 0) {
    f.why = "open: " + CanFrontEnd::ResultText(started);
    return f;
  }
  f.opened = true;

  // Sustained: back to back at the bus's own pace.
  ResetCount();
  const WakeCount receiveBefore = WakeUps("can-receive"), watcherBefore = WakeUps("can-vendor-wait");
  const auto total = static_cast<std::uint32_t>(kBusFramesPerSecond * seconds);
  const std::uint32_t chunk = 1000;
  WireRecorder wire(bus, neighbour);
  // The sender is another node, not the program: with --busy it stays off the
  // program's processor, where a late wake-up beside the busy thread would
  // leave the wire idle.
  neighbour.OffTheProgramsProcessor([&] {
    for (std::uint32_t sent = 0; sent < total; sent += chunk) {
      // Keep the sender's queue short so the wire never idles and never refuses.
      const std::uint32_t n = std::min(chunk, total - sent);
      if (!SendBurst(sender, n)) break;
      f.sustainedSent += n;
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(n * 1e6 / kBusFramesPerSecond * 0.9)));
    }
    return 0;
  });
  WaitForCount(f.sustainedSent, std::chrono::seconds(5) + std::chrono::milliseconds(static_cast<int>(seconds * 2000)));
  f.sustainedReceived = g_count.load();
  wire.StopAfter(f.sustainedSent, std::chrono::seconds(2));
  f.busRate = wire.Rate();
  const double sustainedSpan = (g_lastNs.load() - g_firstNs.load()) * 1e-9;
  if (f.sustainedReceived > 1 && sustainedSpan > 0) f.sustainedRate = (f.sustainedReceived - 1) / sustainedSpan;
  const auto since = [](WakeCount before, WakeCount after) {
    if (before.asleep < 0 || after.asleep < 0) return WakeCount{};
    return WakeCount{after.asleep - before.asleep, after.aside - before.aside};
  };
  f.receiveWakes = since(receiveBefore, WakeUps("can-receive"));
  f.watcherWakes = since(watcherBefore, WakeUps("can-vendor-wait"));

  // Drain: fill the adapter's queue while the loop is held, then release it.
  // A burst larger than the adapter's queue loses frames: halve it then.
  for (std::uint32_t burst = 1000; burst >= 30 && f.burst == 0; burst /= 2) {
    bool lossless = true;
    for (int round = 0; round < 5; ++round) {
      if (!CanFrontEnd::HoldReceiveForTesting(true)) break;
      ResetCount();
      SendBurst(sender, burst);
      // The burst's time on the wire, with room to spare.
      std::this_thread::sleep_for(
          std::chrono::milliseconds(static_cast<int>(burst * 1000 / kBusFramesPerSecond) + 200));
      CanFrontEnd::HoldReceiveForTesting(false);
      WaitForCount(burst, std::chrono::seconds(3));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // stragglers would show as lost
      Round r;
      r.burst = burst;
      r.received = g_count.load();
      const double span = (g_lastNs.load() - g_firstNs.load()) * 1e-9;
      if (r.received == burst && span > 0) r.rate = (burst - 1) / span;
      lossless = lossless && r.received == burst;
      f.rounds.push_back(r);
    }
    if (lossless && !f.rounds.empty() && f.rounds.back().burst == burst) f.burst = burst;
  }
  CanFrontEnd::Stop();
  return f;
}

// The rounds of the last burst: all lossless, the slowest at least `least`.
bool DrainMeets(const Figures& f, double least) {
  if (f.burst == 0) return false;
  for (const Round& r : f.rounds)
    if (r.burst == f.burst && (r.received != r.burst || r.rate < least)) return false;
  return true;
}

void PrintWakes(const Figures& f) {
  if (f.sustainedReceived == 0) return;
  const auto perFrame = [&](const char* who, WakeCount w) {
    if (w.asleep < 0) return;
    const auto n = static_cast<double>(f.sustainedReceived);
    std::printf("    %s: %.2f wake-ups a frame (asleep %.2f, put aside %.2f)\n", who,
                static_cast<double>(w.asleep + w.aside) / n, static_cast<double>(w.asleep) / n,
                static_cast<double>(w.aside) / n);
  };
  perFrame("receive thread", f.receiveWakes);
  perFrame("vendor-wait watcher", f.watcherWakes);
}

void PrintRounds(const Figures& f) {
  for (std::size_t i = 0; i < f.rounds.size(); ++i) {
    const Round& r = f.rounds[i];
    if (r.received == r.burst)
      std::printf("    drain round %zu, burst %u: %.0f frames/s = %.1fx\n", i + 1, r.burst, r.rate,
                  r.rate / kBusFramesPerSecond);
    else
      std::printf("    drain round %zu, burst %u: LOST %llu frames\n", i + 1, r.burst,
                  static_cast<unsigned long long>(r.burst > r.received ? r.burst - r.received : 0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int milliseconds = 1000;
  bool busy = false;
  bench::Args("can_receive_bench [--milliseconds N] [--busy]",
              "The receive path of every driver at 1 Mbit/s: a sustained run at 1x and the drain rate of\n"
              "every round.")
      .Number("--milliseconds", milliseconds, 100, 600000, "length of the sustained run (default 1000)")
      .Flag("--busy", busy, "keep to one processor, as the program does, with a busy thread on it")
      .Parse(argc, argv);
  bench::BusyNeighbour neighbour(busy);
  const double seconds = milliseconds / 1000.0;
  bench::TempFolder folder("can-receive-bench");
  const std::string bus = bench::PrivateBus("corvan-bench");
  setenv("CORVAN_CANBUS", bus.c_str(), 1);
  const bench::BenchApplication app(argc, argv);  // a box a driver might raise answers itself

  canbus::EndpointOptions options;
  options.bus = bus;
  options.bitRate = 1000000;
  options.transmitDepth = 1 << 16;
  std::string error;
  auto sender = canbus::Endpoint::Open(options, &error);
  if (!sender) {
    std::fprintf(stderr, "cannot open the virtual bus: %s\n", error.c_str());
    return 1;
  }

  std::printf("Receive path at 1 Mbit/s; 1x = %.0f frames/s (111-bit frames)\n", kBusFramesPerSecond);
  neighbour.Describe();
  std::printf("Drain target: every round of the last burst lossless, the slowest at least 20x\n");
  std::printf("%-14s %s\n", "driver", "sustained at 1x");
  int failures = 0;
  for (const Kind& k : Kinds()) {
    const Figures f = Measure(k, *sender, bus, seconds, neighbour);
    if (!f.opened) {
      std::printf("%-14s not measured (%s)\n", k.name, f.why.c_str());
      continue;
    }
    const bool drainMet = DrainMeets(f, 20 * kBusFramesPerSecond);
    std::printf("%-14s %llu/%llu frames%s\n", k.name, static_cast<unsigned long long>(f.sustainedReceived),
                static_cast<unsigned long long>(f.sustainedSent),
                f.sustainedReceived == f.sustainedSent ? "" : " (frames LOST)");
    // 1x is the bus's own rate: a sender that let the wire idle put less on the path.
    const bool loaded = bench::LoadReached("the bus", f.busRate, kBusFramesPerSecond, "frames/s");
    std::printf("    the path took %.1f frames/s from its first frame to its last\n", f.sustainedRate);
    PrintWakes(f);
    PrintRounds(f);
    if (!k.busOnly && !drainMet) std::printf("    drain misses its target\n");
    if (!k.busOnly && (f.sustainedReceived != f.sustainedSent || !drainMet || !loaded)) ++failures;
  }
  std::printf("Load average %.2f\n", bench::LoadAverage());
  neighbour.Describe();
  CanFrontEnd::ResetForTesting();
  sender->Close();
  return failures == 0 ? 0 : 2;
}
