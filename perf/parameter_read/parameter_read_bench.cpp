// The parameter list read against the simulated controller on a virtual bus:
// 300 generated parameters (six menus, kinds 1, 2, 4, 5 and 8, names read
// from the controller), the engine on its timer thread at the program's
// interval (10 ticks, 8.64 ms).
//
// Figure: wall time from the request until the list is complete, divided by
// (requests the engine sent x the measured tick period). Target <= 1.05: one
// request per tick, none wasted. The requests the engine sent are also set
// against the count the read's sequence gives for this dictionary; segment
// requests of the texts, which the receive path sends within the tick, are
// reported apart.
//
// The simulated controller runs in a child process. Arguments: [--runs N,
// default 2] [--interval TICKS, default 10]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/can/front_end.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_operations.h"
#include "core/engine/parameter_view.h"
#include "perf/support/bench_args.h"
#include "perf/support/engine_bench_setup.h"
#include "perf/support/forked_simulator.h"
#include "platform/ui/application.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kBenchKey = 0x3C5A;  // the bench's own key, shared with its simulator
constexpr int kParameters = 300;

ProfileData BenchProfiles() { return test::SimulatorProfiles(kBenchKey, "BENCH", {0x05, 0x06, 0x07, 0x08}, "BNCH"); }

sim::ControllerConfig BenchController() { return bench::GeneratedParameterController("BENCH TRACTION", kParameters); }

// Requests the read's sequence gives for the bench's dictionary (capability
// 0x10 only: no value texts, no extended descriptions).
int SequenceRequests(const sim::ControllerConfig& c) {
  int n = 1 + static_cast<int>(std::min<std::size_t>(c.parameters->menus.size(), 15)) + 1;
  for (const sim::SimParameter& p : c.parameters->parameters) {
    n += 1;      // descriptor 8(n)
    n += 2;      // 9(11), 9(12)
    if (p.kind == 4 || p.kind == 9 || p.kind == 8) n += 1;  // 9(13) or 9(14)
    if (p.acquire != 2) n += p.kind == 7 ? 2 * static_cast<int>(p.table.size()) : 2;  // 9(1), 9(2)
    n += 1;      // 9(10): named by the controller
  }
  return n;
}

bench::RequestCounts requestCounts;

bool ListDone() { return bench::EngineIdle() && CurrentOperation.load() == Op::None && ParametersLoaded.load() != 0; }

void PrepareConnection() {
  bench::ResetBenchEngine();
  engine::InstallParameterOperations();
  bench::SelectBenchNode(BenchProfiles(), kBenchKey);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::RunsAndInterval args = bench::ParseRunsAndInterval(
      argc, argv, "parameter_read_bench", "The parameter list read of 300 parameters from the simulated controller.");
  const bench::EngineBench setup(argc, argv, "parameter-read-bench", BenchProfiles(), BenchController());
  if (!setup.Up()) return 2;
  const std::string& bus = setup.Bus();
  const int expected = SequenceRequests(BenchController());
  bool met = true;
  {
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    bench::StartCountingLink(pc, bus, requestCounts);
    os::TimerThread timer(true);
    timer.Interval = args.interval;
    bench::EngineOnTimer engineOnTimer(timer, args.interval, ListDone);
    std::printf("parameter list read of %d parameters against the simulated controller (child process)\n",
                kParameters);
    std::printf("  the read's sequence:  %d requests\n", expected);
    for (int run = 0; run < args.runs; ++run) {
      PrepareConnection();
      // Connect first (not measured).
      if (!engineOnTimer.Connect()) {
        std::fprintf(stderr, "run %d did not connect\n", run + 1);
        return 2;
      }
      // The read.
      engineOnTimer.Read([] {
        requestCounts.engine = 0;
        requestCounts.segments = 0;
      });
      timer.SetRunning(0);
      if (!ListDone()) {
        std::fprintf(stderr, "run %d did not finish the read\n", run + 1);
        return 2;
      }
      // The alarm poll may slip in once the read is over; it is not part of it.
      const std::uint64_t sent = requestCounts.engine.load();
      const double period = engineOnTimer.Period();
      const double elapsed = engineOnTimer.Elapsed();
      // Against the measured period the figure says whether a request was
      // wasted; against the nominal one it also shows a slow timer.
      const double ratio = elapsed / (double(sent) * period);
      const double nominalRatio = elapsed / (double(sent) * args.interval);
      std::printf("  run %d: %.2f s, %llu requests by the engine (+%llu segment requests), %d records, "
                  "tick period %.2f ms (nominal %.2f), ratio to the measured tick %.3f, to the nominal tick %.3f "
                  "(target <= 1.05), load average %.2f\n",
                  run + 1, elapsed * os::kTickSeconds, static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(requestCounts.segments.load()), ParameterCount,
                  period * os::kTickSeconds * 1e3, args.interval * os::kTickSeconds * 1e3, ratio, nominalRatio,
                  bench::LoadAverage());
      met = met && ratio <= 1.05 && nominalRatio <= 1.05 && static_cast<int>(sent) == expected &&
            ParameterCount == kParameters;
    }
  }
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  return met ? 0 : 1;
}
