#pragma once
// What a simulated controller tells the remote protocol's extended reads:
// the extended description of each parameter (0xE7/0xE8) and its alarm-code
// table (0xE6, older 0xE9/0xEA, newer 0xED/0xEE). Filled from the section
// [remote_extended] of the controller file. Qt-free.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct RemoteExtendedSim {
  // The description of one parameter (by row and menu code). Max, Min and
  // Default are whole values: their low bytes go with 0xE7, their high bytes
  // with 0xE8 when flag bit 1 (16-bit) is set.
  struct Description {
    std::uint16_t objectIndex = 0;
    std::uint16_t max = 0, min = 0, defaultValue = 0;
    std::uint8_t flags = 0;  // bit 0 value list, bit 1 16-bit
    std::vector<std::uint8_t> valueCodes;
  };
  std::map<std::pair<std::uint8_t, std::uint8_t>, Description> descriptions;
  // Every 0xE7 answers 0x20FF (the descriptions are not served).
  bool notServed = false;

  enum class Table { None, Older, Newer };
  Table table = Table::None;
  struct Alarm {
    std::uint16_t makerCode = 0;
    std::uint16_t openCode = 0;
    std::uint8_t tqdCode = 0, flashCode = 0, flags = 0;
    std::string text;  // up to 17 characters, sent by 0xEA/0xEE
  };
  std::vector<Alarm> alarms;  // entries 0, 1, ...; the end value follows
  // The number of entries 0xE6 announces (newer); unset: the entries and one
  // more for the end value.
  std::optional<std::uint16_t> announcedCount;
};

// One key of [remote_extended]; an error text, or "" when taken:
//   param.ROW.MENU = INDEX MAX MIN FLAGS DEFAULT [CODE ...]
//   not_served = yes|no
//   alarm_table = none|older|newer
//   alarm_count = N
//   alarm.N = MAKER OPEN TQD FLASH FLAGS [TEXT]   (entry N; entries 0..k-1 without gaps)
std::string ReadRemoteExtendedKey(const std::string& key, const std::string& value, RemoteExtendedSim& into);
// After the last key: "" or what is wrong with the section as a whole.
std::string CheckRemoteExtended(const RemoteExtendedSim& sim);

}  // namespace sim
