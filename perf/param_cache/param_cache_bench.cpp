// The description cache against the simulated controller on a virtual bus:
// 300 generated parameters and a default table of 64 words. A full read
// (descriptors, properties, names and values, then the automatic default
// table download, then the cache file written) against Receive Cache (the
// cache file loaded, holding the default table: values only).
//
// Figures: the wall-time ratio full / cache (target >= 5) and the request
// counts of both reads; for each read also wall time / (requests x the
// measured tick period), which says how close each read runs to one request
// per engine tick.
//
// The simulated controller runs in a child process. Arguments: [--runs N,
// default 2] [--interval TICKS, default 10]

#include <stdlib.h>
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

sim::ControllerConfig CacheBenchController() {
  sim::ControllerConfig c = bench::GeneratedParameterController(kCacheBenchName, kCacheBenchParameters);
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
  double perRequestTick = 0;  // wall time / (requests x tick period)
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const bench::RunsAndInterval args = bench::ParseRunsAndInterval(argc, argv);
  const std::string bus = "vbus:param-cache-bench-" + std::to_string(getpid());
  bench::ForkedSimulator simulator;
  if (!simulator.Start(bus, CacheBenchProfiles(), CacheBenchController())) {
    std::fprintf(stderr, "the simulated controller did not start\n");
    return 2;
  }
  char folder[] = "/tmp/param-cache-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    std::fprintf(stderr, "no folder for the cache file\n");
    return 2;
  }
  ui::Application app(argc, argv);
  CanFrontEnd::AdapterOpen.store(1);
  WorkingDirectory.Text = folder;
  bool met = true;
  {
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    bench::StartCountingLink(pc, bus, cacheBenchCounts);
    os::TimerThread timer(true);
    timer.Interval = args.interval;
    bench::EngineOnTimer engineOnTimer(timer, args.interval, CacheBenchReadDone);
    std::printf("parameter list read of %d parameters and a 64-word default table: full read against "
                "Receive Cache (simulated controller in a child process)\n",
                kCacheBenchParameters);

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
      figures.seconds = elapsed * os::kTickSeconds;
      figures.requests = cacheBenchCounts.engine.load();
      figures.segments = cacheBenchCounts.segments.load();
      figures.perRequestTick = elapsed / (double(std::max<std::uint64_t>(figures.requests, 1)) * period);
      return true;
    };

    for (int run = 0; run < args.runs; ++run) {
      std::filesystem::remove_all(std::filesystem::path(folder) / "cache");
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
      std::printf("  run %d: full read %.2f s, %llu requests (+%llu segment requests), %.3f of requests x tick\n",
                  run + 1, full.seconds, static_cast<unsigned long long>(full.requests),
                  static_cast<unsigned long long>(full.segments), full.perRequestTick);
      std::printf("         Receive Cache %.2f s, %llu requests (+%llu segment requests), %.3f of requests x tick\n",
                  cached.seconds, static_cast<unsigned long long>(cached.requests),
                  static_cast<unsigned long long>(cached.segments), cached.perRequestTick);
      std::printf("         wall time full / cache %.2f (target >= 5), requests full / cache %.2f\n", speedUp,
                  requestRatio);
      met = met && speedUp >= 5.0 && ParameterCount == kCacheBenchParameters;
      ReceiveFromCache = 0;
    }
  }
  std::printf("  %s\n", met ? "target met" : "TARGET NOT MET");
  CanFrontEnd::AdapterOpen.store(0);
  simulator.Stop();
  std::filesystem::remove_all(folder);
  return met ? 0 : 1;
}
