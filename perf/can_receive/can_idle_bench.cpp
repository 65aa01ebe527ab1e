// What an open, idle adapter costs: the process's processor time while the
// program's driver, front end and receive thread wait for frames that do not
// come, per driver (stand-in vendor libraries on a private virtual bus).
//
// Target: below 1 % of one core for every driver. The figure includes the
// stand-in library's own threads, as a vendor library's would count.
//
// Usage: can_idle_bench [seconds per driver, default 3]

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "perf/can_receive/bench_adapters.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"

namespace {

constexpr double kTargetPercent = 1.0;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Percent of one core the process used over `seconds` of waiting.
double IdlePercent(double seconds) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return 100.0 * cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  const std::string bus = "vbus:corvan-idle-" + std::to_string(getpid());
  setenv("CORVAN_CANBUS", bus.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // As the program runs: pinned to the first processor.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  ui::Application app(argc, argv);
  ui::AutoResponder responder;
  ui::SetResponder(&responder);

  std::printf("Processor time of the whole process, adapter open at 1 Mbit/s and idle, %.1f s each\n", seconds);
  std::printf("%-14s %s\n", "driver", "% of one core (target < 1 %)");
  CanFrontEnd::ResetForTesting();
  std::printf("%-14s %.3f\n", "none selected", IdlePercent(seconds));
  int failures = 0;
  for (const bench::BenchAdapter& k : bench::kBenchAdapters) {
    CanFrontEnd::ResetForTesting();
    const CanResult selected = CanFrontEnd::SelectAdapter(k.kind);
    const AdapterOpenArgs& a = k.args;
    const CanResult started =
        selected != 0 ? selected
                      : CanFrontEnd::Start(a.device, a.bitRate, a.hardware, a.channel, a.spare, a.errorFrames,
                                           a.extendedIds);
    if (started != 0) {
      std::printf("%-14s not measured (%s)\n", k.name, CanFrontEnd::ResultText(started).c_str());
      ++failures;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the open's own work
    const double percent = IdlePercent(seconds);
    std::printf("%-14s %.3f%s\n", k.name, percent, percent < kTargetPercent ? "" : "  over target");
    if (percent >= kTargetPercent) ++failures;
    CanFrontEnd::Stop();
  }
  CanFrontEnd::ResetForTesting();
  ui::SetResponder(nullptr);
  return failures == 0 ? 0 : 2;
}
