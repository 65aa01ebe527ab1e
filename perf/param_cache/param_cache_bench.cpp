// The description cache against the simulated controller on a virtual bus:
// 300 generated parameters and a default table of 64 words. A full read
// (descriptors, properties, names and values, then the automatic default
// table download, then the cache file written) against Receive Cache (the
// cache file loaded, holding the default table: values only).
//
// Figures: the wall-time ratio full / cache (target >= 5) and the request
// counts of both reads; for each read also wall time / (requests x tick
// period), against the measured and against the nominal period, which says
// how close each read runs to one request per engine tick. With every read
// at one request per tick the speed-up is the request ratio, a property of
// the dictionary: so it is measured for the generated dictionary (kinds 1,
// 2, 4, 5 and 8) and for a lean one whose parameters have only a name and a
// value (kind 2, no value texts or limits of their own to ask).
//
// The simulated controllers run in a child process each. Arguments: [--runs
// N, default 2] [--interval TICKS, default 10]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/default_table_ops.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_operations.h"
#include "core/engine/parameter_view.h"
#include "foundation/default_table_model.h"
#include "parameters/description_cache.h"
#include "parameters/description_cache_form.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/engine_bench_setup.h"
#include "perf/support/forked_simulator.h"
#include "platform/ui/application.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kCacheBenchKey = 0x3C5B;
constexpr int kCacheBenchParameters = 300;
const char* const kCacheBenchName = "BENCH TRACTION";

ProfileData CacheBenchProfiles() {
  return test::SimulatorProfiles(kCacheBenchKey, "BENCH", {0x05, 0x06, 0x07, 0x08}, "BNCH");
}

sim::ControllerConfig CacheBenchController(bool lean) {
  sim::ControllerConfig c = bench::GeneratedParameterController(kCacheBenchName, kCacheBenchParameters);
  if (lean)
    for (sim::SimParameter& p : c.parameters->parameters) {
      p.kind = 2;
      p.valueClass = 0x10;
      p.enumCodes.clear();
      p.min = 0;
      p.max = 200;
      p.value = p.defaultValue = static_cast<std::uint16_t>(p.object % 201);
    }
  sim::DefaultTableSim& t = c.defaultTable.emplace();
  t.startAddress = 0x4000;
  t.totalWords = 64;  // Par4 16, Par2 32, ParP2 16
  t.par4End = 64;
  t.par2End = 128;
  t.parWEnd = 0;
  t.parP2End = 160;
  return c;
}

bench::RequestCounts cacheBenchCounts;

bool CacheBenchReadDone() {
  return bench::EngineIdle() && CurrentOperation.load() == Op::None && ParametersLoaded.load() != 0 &&
         DownloadActive.load() == 0;
}

struct ReadFigures {
  double seconds = 0;
  std::uint64_t requests = 0, segments = 0;
  double perRequestTick = 0;         // wall time / (requests x measured tick period)
  double perRequestNominalTick = 0;  // the same with the nominal period
};

struct Dictionary {
  const char* name;
  bool lean;
  std::string bus;
  bench::ForkedSimulator simulator;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::RunsAndInterval args =
      bench::ParseRunsAndInterval(argc, argv, "param_cache_bench",
                                  "A full parameter list read against Receive Cache, for two dictionaries of 300.");
  bench::TempFolder folder("param-cache-bench");
  Dictionary dictionaries[] = {{"generated dictionary (kinds 1, 2, 4, 5, 8)", false, {}, {}},
                               {"lean dictionary (names and values only)", true, {}, {}}};
  for (Dictionary& d : dictionaries) {
    d.bus = bench::PrivateBus("param-cache-bench") + (d.lean ? "-lean" : "-generated");
    if (!d.simulator.Start(d.bus, CacheBenchProfiles(), CacheBenchController(d.lean))) return 2;
  }
  const bench::BenchApplication app(argc, argv);
  CanFrontEnd::AdapterOpen.store(1);
  WorkingDirectory.Text = folder.Path().string();
  bool met = true;
  std::printf("parameter list read of %d parameters and a 64-word default table: full read against "
              "Receive Cache (simulated controllers in child processes)\n",
              kCacheBenchParameters);
  for (Dictionary& d : dictionaries) {
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    bench::StartCountingLink(pc, d.bus, cacheBenchCounts);
    os::TimerThread timer(true);
    timer.Interval = args.interval;
    bench::EngineOnTimer engineOnTimer(timer, args.interval, CacheBenchReadDone);
    std::printf("  %s:\n", d.name);

    // One read, from the request until the engine is idle with the list (and
    // the default table) complete.
    auto read = [&](bool fromCache, ReadFigures& figures) {
      engineOnTimer.Read([fromCache] {
        cacheBenchCounts.engine = 0;
        cacheBenchCounts.segments = 0;
        ReceiveFromCache = fromCache ? 1 : 0;
      });
      if (!CacheBenchReadDone()) return false;
      const double period = engineOnTimer.Period();
      const double elapsed = engineOnTimer.Elapsed();
      const double requests = double(std::max<std::uint64_t>(cacheBenchCounts.engine.load(), 1));
      figures.seconds = elapsed * os::kTickSeconds;
      figures.requests = cacheBenchCounts.engine.load();
      figures.segments = cacheBenchCounts.segments.load();
      figures.perRequestTick = elapsed / (requests * period);
      figures.perRequestNominalTick = elapsed / (requests * args.interval);
      return true;
    };

    for (int run = 0; run < args.runs; ++run) {
      std::filesystem::remove_all(folder.Path() / "cache");
      bench::ResetBenchEngine();
      ResetDescriptionCacheForTesting();
      ResetDefaultTableForTesting();
      engine::InstallParameterOperations();
      engine::InstallDefaultTableOperations();
      bench::SelectBenchNode(CacheBenchProfiles(), kCacheBenchKey);
      TFcache cache;
      if (!engineOnTimer.Connect()) {
        std::fprintf(stderr, "run %d did not connect\n", run + 1);
        return 2;
      }
      ReadFigures full, cached;
      if (!read(false, full) || DefaultTableValid.load() != 1) {
        std::fprintf(stderr, "run %d: the full read did not finish with the default table\n", run + 1);
        return 2;
      }
      // As after a reconnect: the file written by the full read is loaded.
      cache.LoadFile(kCacheBenchName);
      if (CacheValid != 1 || CacheHasDefaults != 1) {
        std::fprintf(stderr, "run %d: the cache file holds no default table\n", run + 1);
        return 2;
      }
      if (!read(true, cached)) {
        std::fprintf(stderr, "run %d: the Receive Cache read did not finish\n", run + 1);
        return 2;
      }
      timer.SetRunning(0);
      const double speedUp = full.seconds / cached.seconds;
      const double requestRatio = double(full.requests) / double(std::max<std::uint64_t>(cached.requests, 1));
      std::printf("    run %d (load average %.2f):\n", run + 1, bench::LoadAverage());
      std::printf("      full read %.2f s, %llu requests (+%llu segment requests), %.3f of requests x measured "
                  "tick, %.3f of requests x nominal tick\n",
                  full.seconds, static_cast<unsigned long long>(full.requests),
                  static_cast<unsigned long long>(full.segments), full.perRequestTick, full.perRequestNominalTick);
      std::printf("      Receive Cache %.2f s, %llu requests (+%llu segment requests), %.3f of requests x "
                  "measured tick, %.3f of requests x nominal tick\n",
                  cached.seconds, static_cast<unsigned long long>(cached.requests),
                  static_cast<unsigned long long>(cached.segments), cached.perRequestTick,
                  cached.perRequestNominalTick);
      std::printf("      wall time full / cache %.2f (target >= 5), requests full / cache %.2f\n", speedUp,
                  requestRatio);
      met = met && speedUp >= 5.0 && ParameterCount == kCacheBenchParameters;
      ReceiveFromCache = 0;
    }
  }
  std::printf("  %s\n", met ? "target met" : "TARGET NOT MET");
  CanFrontEnd::AdapterOpen.store(0);
  // The later child holds a copy of the earlier one's pipe: it goes first.
  dictionaries[1].simulator.Stop();
  dictionaries[0].simulator.Stop();
  return met ? 0 : 1;
}
