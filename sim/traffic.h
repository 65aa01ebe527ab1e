#pragma once
// Bus traffic beside the simulated nodes: streams of frames (such as transmit
// PDOs) each carrying its frame counter, error events at a rate, single frames
// at given times, and a recorder of everything heard on the bus with the
// times the frames left the wire. Its own endpoint and thread. Qt-free.
//
//   sim::TrafficConfig config;
//   config.bitRate = 1000000;
//   config.streams.push_back({.id = 0x181, .length = 8});  // saturate
//   sim::TrafficService traffic(config);
//   traffic.Start("vbus:NAME", &error);
//   ...
//   traffic.Stop();
// From corvan-sim: --stream, --single, --errors, --start-after (README).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canbus/bus.h"

namespace sim {

struct TrafficStream {
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  std::uint8_t length = 8;  // 0-8; the counter fills bytes 0-3 (low byte first) as far as the length reaches
  // Zero: saturate, back to back as fast as the bus takes them.
  std::chrono::microseconds period{0};
  std::uint64_t count = 0;  // frames to send; 0: no end
};

struct TrafficSingle {
  std::chrono::milliseconds at{0};  // after the traffic started
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  std::uint8_t length = 0;
  std::uint8_t data[8] = {};
};

struct TrafficConfig {
  std::uint32_t bitRate = 500000;
  std::vector<TrafficStream> streams;
  std::vector<TrafficSingle> singles;
  double errorsPerSecond = 0;  // error events injected on the bus
  std::uint64_t errorCount = 0;  // error events in all; 0: no end
  // Off until a frame with this identifier is heard; every time counts from then.
  std::optional<std::uint32_t> startAfterId;
  std::size_t recordLimit = 1000000;  // the recorder keeps the last this many
  // Wire time saturating streams keep queued ahead. The thread looks again
  // when half of it is left, so the bus idles only when the thread wakes
  // later than that: a longer lead rides out a busy machine's late wake-ups,
  // and sends the single frames that much later behind the queue.
  std::chrono::microseconds saturateLead{3000};
};

// What the recorder heard: the frame or event, its bus time (timeNs, when it
// left the wire) and its place among everything heard (from 0).
struct HeardFrame {
  std::uint64_t sequence = 0;
  canbus::BusFrame frame;
};

class TrafficService {
 public:
  explicit TrafficService(TrafficConfig config);
  ~TrafficService();  // stops
  TrafficService(const TrafficService&) = delete;
  TrafficService& operator=(const TrafficService&) = delete;

  bool Start(const std::string& bus, std::string* error);
  void Stop();  // joins the thread and closes the endpoint; safe to repeat

  bool Started() const;              // the start condition was met
  std::uint64_t Sent(std::size_t stream) const;  // frames of stream n on the bus
  std::uint64_t SinglesSent() const;
  std::uint64_t ErrorsInjected() const;
  std::uint64_t Refused() const;     // sends the full transmit queue refused (sent again later)
  std::uint64_t HeardCount() const;  // everything heard, also what the recorder no longer holds

  std::vector<HeardFrame> Heard() const;
  void ClearHeard();
  // The first entry from `fromSequence` on that `match` accepts, waited for
  // until `deadline`.
  std::optional<HeardFrame> WaitForHeard(const std::function<bool(const HeardFrame&)>& match,
                                         std::chrono::milliseconds deadline, std::uint64_t fromSequence = 0) const;
  // Waits until every stream with a count and every single frame went out.
  bool WaitUntilSent(std::chrono::milliseconds deadline) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The counter a stream frame carries (bytes 0-3, low byte first, as far as its length reaches).
std::uint32_t StreamCounter(const canbus::BusFrame& frame);

// corvan-sim's traffic options: "--stream", "--single", "--errors",
// "--start-after". False with the reason for a bad value.
bool ParseTrafficOption(std::string_view option, std::string_view value, TrafficConfig& config, std::string* error);
bool IsTrafficOption(std::string_view option);

}  // namespace sim
