#pragma once
// What the engine benchmarks share: the simulated controller in a child
// process, so that its threads never compete with the bench's for the one
// processor the program is pinned to, and the bench's own bus peer.
// Header-only.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "perf/support/child_process.h"
#include "platform/canbus/bus.h"
#include "sim/simulator.h"

namespace bench {

class ForkedSimulator {
 public:
  // Forks before the bench starts any thread of its own; the child runs the
  // simulator until Stop. False, and said on stderr, when it did not come up.
  bool Start(const std::string& bus, const ProfileData& profiles, const sim::ControllerConfig& controller) {
    const bool forked = child_.Start([&](int input, int output) {
      sim::Simulator simulator;
      simulator.SetProfileData(profiles);
      std::string error;
      if (simulator.AddController(controller, &error) < 0 || !simulator.Start(bus, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
      }
      const char ok = 1;
      if (write(output, &ok, 1) != 1) return 1;
      char c;
      while (read(input, &c, 1) > 0) {
      }
      simulator.Stop();
      return 0;
    });
    char c = 0;
    const bool up = forked && read(child_.Output(), &c, 1) == 1;
    if (!up) {
      Stop();
      std::fprintf(stderr, "the simulated controller did not start\n");
    }
    return up;
  }

  // Closing its input ends the child.
  void Stop() { child_.Stop(); }

 private:
  ChildProcess child_;
};

// The bench's end of the bus (500 kbit/s unless told); ends the program when
// it cannot open.
inline std::unique_ptr<canbus::Endpoint> OpenBenchPeer(const std::string& bus, std::uint32_t bitRate = 500000) {
  canbus::EndpointOptions options;
  options.bus = bus;
  options.bitRate = bitRate;
  std::string error;
  auto endpoint = canbus::Endpoint::Open(options, &error);
  if (!endpoint) {
    std::fprintf(stderr, "bus: %s\n", error.c_str());
    std::exit(2);
  }
  return endpoint;
}

}  // namespace bench
