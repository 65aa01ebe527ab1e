// corvan-sim: simulated controllers on a virtual bus until SIGINT or SIGTERM.
//   corvan-sim --bus vbus:NAME --controller FILE [--controller FILE...]
//              [--profiles FILE] [--bit-rate N] [--fault SPEC...]
//              [--stream SPEC...] [--single SPEC...] [--errors SPEC] [--start-after ID]
// --bit-rate overrides the files' bit rate (the demo takes the program's). Faults (see sim/faults.h) apply to every controller. Prints what it started,
// never a frame, a key or a code.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/canbus/bus.h"
#include "sim/simulator.h"
#include "sim/text_values.h"
#include "sim/traffic.h"

namespace {

// Prints the reason, if any, and the usage to standard error, and returns exit code 2, also for
// --help.
int Usage(const char* why) {
  if (why) std::fprintf(stderr, "corvan-sim: %s\n", why);
  std::fprintf(stderr,
               "usage: corvan-sim [--bus vbus:NAME] --controller FILE [--controller FILE...]\n"
               "                  [--profiles FILE] [--bit-rate N] [--fault SPEC...]\n"
               "                  [--stream SPEC...] [--single SPEC...] [--errors SPEC] [--start-after ID]\n"
               "faults: silent, silent=OBJ, late=[OBJ:]MS, abort=OBJ:CODE, negative=OBJ,\n"
               "        drop_segment=[OBJ:]N, twin, refuse_write=OBJ:CODE, busy=OBJ:K, refuse_vacc_save,\n"
               "        tpdo_stream=MS, mapping_count=N, zero_counts, error_frames=N (a second),\n"
               "        lose_reply=OBJ:N, hold_reply=OBJ:N (the Nth request's answer)\n"
               "        (OBJ: 0x3201 or 0x3202.2)\n"
               "traffic: --stream id=ID[,ext][,rtr],len=N,(period_ms=MS|saturate)[,count=N]\n"
               "         --single at_ms=MS,id=ID[,ext][,rtr],len=N[,data=HEX]   --errors per_s=N[,count=N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bus = canbus::DefaultBusName();
  std::vector<std::string> controllers;
  std::string profiles;
  std::uint32_t bitRate = 0;
  sim::FaultSwitches faults;
  sim::TrafficConfig traffic;
  bool withTraffic = false;
  // Every option other than help takes a value, so the loop consumes the arguments in pairs.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help is checked before the value, so a lone -h works.
    if (arg == "--help" || arg == "-h") return Usage(nullptr);
    // A trailing option with no value after it is a usage error.
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--bus") {
      bus = value;
    } else if (arg == "--controller") {
      controllers.push_back(value);
    } else if (arg == "--profiles") {
      profiles = value;
    } else if (arg == "--bit-rate") {
      const std::optional<std::uint32_t> rate = sim::ParseUnsigned(value, 1000000);
      // Zero is refused here because a bitRate of 0 means each file keeps its own rate.
      if (!rate || *rate == 0) return Usage("--bit-rate takes bits per second, such as 500000");
      bitRate = *rate;
    } else if (sim::IsTrafficOption(arg)) {
      std::string error;
      if (!sim::ParseTrafficOption(arg, value, traffic, &error)) return Usage(error.c_str());
      withTraffic = true;
    } else if (arg == "--fault") {
      std::string error;
      if (!sim::ParseFault(value, faults, &error)) return Usage(error.c_str());
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  // Traffic alone is a valid run; without traffic, at least one controller is needed.
  if (controllers.empty() && !withTraffic) return Usage("no --controller given");

  sim::Simulator simulator;
  std::string error;
  // The profile file is set before any controller is added.
  if (!profiles.empty() && !simulator.SetProfileFile(profiles, &error)) {
    std::fprintf(stderr, "corvan-sim: %s\n", error.c_str());
    return 1;
  }
  std::uint32_t firstBitRate = 0;
  for (const std::string& file : controllers) {
    sim::ControllerConfig config;
    if (!sim::LoadControllerFile(file, config, &error)) {
      std::fprintf(stderr, "corvan-sim: %s\n", error.c_str());
      return 1;
    }
    if (bitRate != 0) config.bitRate = bitRate;
    // The first controller's rate, after any override, becomes the traffic's fallback rate.
    if (firstBitRate == 0) firstBitRate = config.bitRate;
    // Faults from the command line come on top of the file's.
    const sim::FaultSwitches& extra = faults;
    config.faults.silent = config.faults.silent || extra.silent;
    config.faults.twin = config.faults.twin || extra.twin;
    config.faults.silentObjects.insert(config.faults.silentObjects.end(), extra.silentObjects.begin(), extra.silentObjects.end());
    config.faults.late.insert(config.faults.late.end(), extra.late.begin(), extra.late.end());
    config.faults.aborts.insert(config.faults.aborts.end(), extra.aborts.begin(), extra.aborts.end());
    config.faults.negative.insert(config.faults.negative.end(), extra.negative.begin(), extra.negative.end());
    config.faults.dropSegments.insert(config.faults.dropSegments.end(), extra.dropSegments.begin(), extra.dropSegments.end());
    config.faults.busy.insert(config.faults.busy.end(), extra.busy.begin(), extra.busy.end());
    config.faults.withheldReplies.insert(config.faults.withheldReplies.end(), extra.withheldReplies.begin(),
                                         extra.withheldReplies.end());
    config.faults.refuseVaccSave = config.faults.refuseVaccSave || extra.refuseVaccSave;
    config.faults.zeroCounts = config.faults.zeroCounts || extra.zeroCounts;
    // Numeric switches replace the file's values only when given on the command line: a period or
    // error rate above 0, a mapping count of 0 or more.
    if (extra.tpdoStreamMs > 0) config.faults.tpdoStreamMs = extra.tpdoStreamMs;
    if (extra.mappingCount >= 0) config.faults.mappingCount = extra.mappingCount;
    if (extra.errorFramesPerSecond > 0) config.faults.errorFramesPerSecond = extra.errorFramesPerSecond;
    // A negative result means the controller was refused, with the reason in error.
    if (simulator.AddController(config, &error) < 0) {
      std::fprintf(stderr, "corvan-sim: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "corvan-sim: \"%s\" node %d.%d at %u bit/s\n", config.name.c_str(), config.node, config.subNode,
                 static_cast<unsigned>(config.bitRate));
  }

  // The node threads inherit this mask, so the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // With traffic only, no controllers are started.
  if (!controllers.empty() && !simulator.Start(bus, &error)) {
    std::fprintf(stderr, "corvan-sim: %s\n", error.c_str());
    return 1;
  }
  // The traffic runs at the given bit rate, else the first controller's.
  std::unique_ptr<sim::TrafficService> trafficService;
  if (withTraffic) {
    // Example: with no --bit-rate and a first controller at 250000, the traffic runs at 250000;
    // with neither, it keeps its own configured rate.
    traffic.bitRate = bitRate != 0 ? bitRate : firstBitRate != 0 ? firstBitRate : traffic.bitRate;
    trafficService = std::make_unique<sim::TrafficService>(traffic);
    if (!trafficService->Start(bus, &error)) {
      std::fprintf(stderr, "corvan-sim: %s\n", error.c_str());
      // Controllers already running are stopped so that their threads end before the program
      // exits.
      simulator.Stop();
      return 1;
    }
    std::fprintf(stderr, "corvan-sim: traffic of %zu streams and %zu single frames at %u bit/s\n",
                 traffic.streams.size(), traffic.singles.size(), static_cast<unsigned>(traffic.bitRate));
  }
  std::fprintf(stderr, "corvan-sim: running on %s\n", bus.c_str());
  int received = 0;
  // Because both signals are blocked, they stay pending instead of killing the process, and
  // sigwait takes them here.
  sigwait(&stopSignals, &received);
  // Traffic stops first, then the controllers, the reverse of the start order.
  if (trafficService) trafficService->Stop();
  simulator.Stop();
  std::fprintf(stderr, "corvan-sim: stopped\n");
  return 0;
}
