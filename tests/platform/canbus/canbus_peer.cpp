// A second process on a virtual bus, driven by the canbus tests:
//   canbus_peer send BUS RATE COUNT FIRSTID  sends COUNT frames FIRSTID, FIRSTID+1, ...
//   canbus_peer echo BUS RATE COUNT          answers COUNT frames with id + 0x100
//   canbus_peer hold BUS RATE                waits for frames until killed
//   canbus_peer die-locked BUS RATE          ends while holding the bus lock
// Prints "ready" once its endpoint is open; exits 0 when its work is done.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/canbus/bus.h"
#include "platform/canbus/virtual_bus.h"

namespace {

using namespace std::chrono_literals;

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

bool SendRetrying(canbus::Endpoint& endpoint, const canbus::BusFrame& frame) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!endpoint.Send(frame)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(100);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: canbus_peer MODE BUS RATE [ARGS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  canbus::EndpointOptions options;
  options.bus = argv[2];
  options.bitRate = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  options.receiveOwn = mode == "send";  // lets it wait until its frames are on the wire
  std::string error;
  auto endpoint = canbus::Endpoint::Open(options, &error);
  if (!endpoint) {
    std::fprintf(stderr, "canbus_peer: %s\n", error.c_str());
    return 3;
  }

  if (mode == "send" && argc >= 6) {
    const int count = std::atoi(argv[4]);
    const std::uint32_t firstId = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 0));
    Ready();
    for (int i = 0; i < count; ++i) {
      canbus::BusFrame frame;
      frame.id = firstId + static_cast<std::uint32_t>(i);
      frame.length = 4;
      std::memcpy(frame.data, &i, 4);
      if (!SendRetrying(*endpoint, frame)) return 4;
    }
    // Stay until the last frame has left the wire.
    canbus::BusFrame back;
    for (int seen = 0; seen < count;) {
      if (endpoint->Receive(back, 30s) != canbus::ReceiveResult::Frame) return 5;
      seen += (back.flags & canbus::BusFrame::Own) ? 1 : 0;
    }
    return 0;
  }
  if (mode == "echo" && argc >= 5) {
    const int count = std::atoi(argv[4]);
    Ready();
    for (int i = 0; i < count; ++i) {
      canbus::BusFrame frame;
      if (endpoint->Receive(frame, 30s) != canbus::ReceiveResult::Frame) return 5;
      frame.id += 0x100;
      if (!SendRetrying(*endpoint, frame)) return 4;
    }
    if (endpoint->TakeOverruns() != 0) return 6;
    return 0;
  }
  if (mode == "hold") {
    Ready();
    canbus::BusFrame frame;
    for (;;) endpoint->Receive(frame, 3600s);
  }
  if (mode == "die-locked") {
    const std::string name = options.bus.substr(options.bus.find(':') + 1);
    if (!canbus::vbus::LockAndAbandon(name)) return 7;
    Ready();
    _exit(0);
  }
  std::fprintf(stderr, "canbus_peer: unknown mode %s\n", mode.c_str());
  return 2;
}
