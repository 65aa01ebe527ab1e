// The CANopen side's and the module node's fault switches (see sim/faults.h).

#include <array>
#include <string>

#include "sim/canopen_config.h"
#include "sim/faults.h"
#include "sim/text_values.h"

namespace sim {

namespace {

// The keys that IsCanOpenFault recognises; ParseCanOpenFault branches on the same names.
constexpr std::array<std::string_view, 6> kCanOpenFaults = {"refuse_life_time", "tpdo_shared_cob", "short_frames",
                                                            "e2e_bad_crc",      "e2e_skip_counter", "silent_section"};

// Stores the reason only when the caller passed a place for it, and always returns false so each
// failure fits in one return.
bool CanOpenFail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool IsCanOpenFault(std::string_view key) {
  for (std::string_view k : kCanOpenFaults)
    if (k == key) return true;
  return false;
}

bool ParseCanOpenFault(std::string_view key, std::string_view value, bool hasValue, FaultSwitches& into,
                       std::string* error) {
  FaultSwitches::CanOpen& c = into.canopen;
  if (key == "refuse_life_time" || key == "tpdo_shared_cob") {
    // A bare key without a value switches the switch on; with a value, only yes or no is accepted.
    const std::optional<bool> on = hasValue ? ParseYesNo(value) : std::optional<bool>(true);
    if (!on) return CanOpenFail(error, std::string(key) + ": expected yes or no");
    (key == "refuse_life_time" ? c.refuseLifeTime : c.sharedCobId) = *on;
    return true;
  }
  if (key == "short_frames") {
    // short_frames needs a value: without one it is refused. Lengths 0 to 7 are accepted.
    const auto n = ParseUnsigned(value, 7);
    if (!hasValue || !n) return CanOpenFail(error, "short_frames: expected a length from 0 to 7");
    c.shortFrames = static_cast<int>(*n);
    return true;
  }
  // Every key that reaches here takes a section name mapped to 0-9. Keys other than e2e_bad_crc
  // and e2e_skip_counter set silentSection.
  const int section = hasValue ? ModuleSectionIndex(std::string(value)) : -1;
  if (section < 0 || section > 9)
    return CanOpenFail(error, std::string(key) + ": expected a section PDO1TX-PDO4TX or PDO1RX-PDO6RX");
  (key == "e2e_bad_crc" ? c.badCrcSection : key == "e2e_skip_counter" ? c.skipCounterSection : c.silentSection) =
      section;
  return true;
}

}  // namespace sim
