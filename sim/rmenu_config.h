#pragma once
// The controller's calibration services behind object 0x5FE0, as the [rmenu]
// section of its description file gives them:
//
//   [rmenu]
//   service = 0x5F01 name="THROTTLE" title="Throttle range" line1="Pedal minimum" line2="Value:" keys=0x3F value=120
//   service = 0x5F02 name="BRAKE" title="Brake" line1="Pressure" line2="Bar:" keys=0x05
//   silent = yes           ; after the connection's probe of the count, nothing is answered
//   count = 300            ; 0x5FE0 sub 4 reports this in place of the number of services
//   abort = 0x5F02         ; every request on this service's object is aborted
//   lose_after_list = yes  ; the first service request after the list was read goes unanswered
//   double_count = yes     ; the count reply goes out twice
//
// A section without services reports 0 services. Keys (bits 0-5 of `keys`)
// act only while the service runs: OK stores, ESC restores the start value,
// UP/DW move the value by 10, + and - by 1; line 2 shows `line2` and the value.
// Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/window_objects_config.h"

namespace sim {

struct RMenuServiceSim {
  std::uint16_t object = 0;
  std::string name, title, line1, line2;
  std::uint8_t keys = 0x3F;
  std::int32_t value = 0;
};

struct RMenuSim {
  std::vector<RMenuServiceSim> services;
  bool silent = false;
  std::optional<std::uint16_t> count;
  std::optional<std::uint16_t> abortObject;
  bool loseAfterList = false;
  bool doubleCount = false;
};

// Reads the section: "" when fine, else the reason, with the row's line in *line.
std::string ReadRMenuSection(const std::vector<ConfigRow>& rows, RMenuSim& into, int* line);

}  // namespace sim
