// The remote ASCII protocol's fault switches (see sim/faults.h).

#include <array>

#include "sim/faults.h"
#include "sim/text_values.h"

namespace sim {

namespace {

// ParseRemoteFault must handle the same nine keys; a key listed here but missing there ends in
// "unknown fault".
constexpr std::array<std::string_view, 9> kRemoteFaults = {
    "remote_silent_after", "remote_bad_checksum", "remote_drop_reply_segment",
    "remote_lose_host_segment", "remote_refuse_login", "remote_garbage",
    "remote_two_colons", "remote_late", "remote_name"};

// Always returns false, so "parse || RemoteFail(...)" yields false with the error text set
// whenever the parse fails.
bool RemoteFail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// On a failed parse `into` keeps its value; max is at most 1000000 here, so the cast to int is
// exact.
bool RemoteNumber(std::string_view value, std::uint32_t max, int& into) {
  const auto number = ParseUnsigned(value, max);
  if (!number) return false;
  into = static_cast<int>(*number);
  return true;
}

// A bare key with no value switches the fault on; a value must be yes or no.
bool RemoteSwitch(std::string_view value, bool hasValue, bool& into) {
  const std::optional<bool> on = hasValue ? ParseYesNo(value) : std::optional<bool>(true);
  if (!on) return false;
  into = *on;
  return true;
}

}  // namespace

bool IsRemoteFault(std::string_view key) {
  for (std::string_view known : kRemoteFaults)
    if (key == known) return true;
  return false;
}

bool ParseRemoteFault(std::string_view key, std::string_view value, bool hasValue, FaultSwitches& into,
                      std::string* error) {
  FaultSwitches::Remote& r = into.remote;
  const std::string bad = "fault \"" + std::string(key) + "\": ";
  // The service lets silentAfter replies go out and then stays silent, so 2 means two replies and
  // then none; badChecksum spoils that many replies.
  if (key == "remote_silent_after")
    return RemoteNumber(value, 1000000, r.silentAfter) || RemoteFail(error, bad + "expected a number of replies");
  if (key == "remote_bad_checksum")
    return RemoteNumber(value, 1000000, r.badChecksum) || RemoteFail(error, bad + "expected a number of replies");
  // Segments 0-4 are the five CAN segments of a message; the service sets the field to -1 once it
  // has dropped one.
  if (key == "remote_drop_reply_segment")
    return RemoteNumber(value, 4, r.dropReplySegment) || RemoteFail(error, bad + "expected a segment 0-4");
  if (key == "remote_lose_host_segment")
    return RemoteNumber(value, 4, r.loseHostSegment) || RemoteFail(error, bad + "expected a segment 0-4");
  if (key == "remote_refuse_login") return RemoteSwitch(value, hasValue, r.refuseLogin) || RemoteFail(error, bad + "expected yes or no");
  if (key == "remote_two_colons") return RemoteSwitch(value, hasValue, r.twoColons) || RemoteFail(error, bad + "expected yes or no");
  if (key == "remote_late")
    return RemoteNumber(value, 60000, r.lateMilliseconds) || RemoteFail(error, bad + "expected MS (at most 60000)");
  if (key == "remote_garbage") {
    if (value == "random") {
      r.garbage = FaultSwitches::Remote::Garbage::Random;
    } else if (value == "noend") {
      r.garbage = FaultSwitches::Remote::Garbage::NoEnd;
    } else if (value == "no") {
      r.garbage = FaultSwitches::Remote::Garbage::None;
    } else {
      return RemoteFail(error, bad + "expected random, noend or no");
    }
    return true;
  }
  if (key == "remote_name") {
    // A non-empty name replaces the configured one in the "1" reply.
    if (value.empty() || value.size() > 16) return RemoteFail(error, bad + "expected a name of 1 to 16 characters");
    r.name = std::string(value);
    return true;
  }
  return RemoteFail(error, "unknown fault \"" + std::string(key) + "\"");
}

}  // namespace sim
