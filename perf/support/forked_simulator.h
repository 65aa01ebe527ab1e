#pragma once
// What the engine benchmarks share: the simulated controller in a child
// process, so that its threads never compete with the bench's for the one
// processor the program is pinned to, and the bench's own bus peer.
// Header-only.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/canbus/bus.h"
#include "sim/simulator.h"

namespace bench {

class ForkedSimulator {
 public:
  ForkedSimulator() = default;
  ForkedSimulator(const ForkedSimulator&) = delete;
  ForkedSimulator& operator=(const ForkedSimulator&) = delete;
  ~ForkedSimulator() { Stop(); }

  // Forks before the bench starts any thread of its own; the child runs the
  // simulator until Stop. False, and said on stderr, when it did not come up.
  bool Start(const std::string& bus, const ProfileData& profiles, const sim::ControllerConfig& controller) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      sim::Simulator simulator;
      simulator.SetProfileData(profiles);
      std::string error;
      if (simulator.AddController(controller, &error) < 0 || !simulator.Start(bus, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        _exit(1);
      }
      const char ok = 1;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(hold[0], &c, 1) > 0) {
      }
      simulator.Stop();
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    const bool up = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!up) {
      Stop();
      std::fprintf(stderr, "the simulated controller did not start\n");
    }
    return up;
  }

  // Closing the pipe ends the child.
  void Stop() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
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
