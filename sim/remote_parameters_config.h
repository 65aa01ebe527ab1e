#pragma once
// The parameters a simulated controller shows over the remote ASCII protocol:
// up to six menus (codes 0, 1, 2, 3, 131, 129), each a list of rows in the
// order the controller numbers them. Qt-free.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct RemoteParameterSim {
  struct Param {
    std::uint8_t menu = 0;       // menu code
    std::uint8_t code = 0;       // 160 and above: named by "A" from `name`
    std::uint8_t kind = 2;
    std::uint8_t valueClass = 0;  // kinds 2 and 5
    std::uint8_t unit = 0;        // kinds 2 and 5
    std::uint16_t scale = 255;    // kinds 2 and 5
    std::uint8_t descriptorByte = 0;  // kinds 4 and 9: d3 of the descriptor
    std::uint8_t value = 0;       // R0 at power-on
    std::uint8_t stored = 0;      // the stored copy at power-on
    std::uint8_t second = 0;      // d2 of a value reply (not for enumerations)
    std::uint8_t third = 0;       // d3 of a value reply
    // Enumerations: "H" above the largest value (below the smallest) stores
    // that one. Numbers: "H" outside the range is refused, the value kept.
    std::optional<std::uint8_t> maximum;
    std::optional<std::uint8_t> minimum;
    std::vector<std::uint8_t> textCodes;   // enumerations: text code of each value (else the value)
    std::uint8_t marker = 0;      // d4 of a value reply: 0x55, 0x66, 0x77 or 0
    std::string name;             // codes of 160 and above
    bool refuseFile = false;      // "B" RR MM 37 answered as refused (d2 0x33)
  };
  std::vector<Param> params;
  // The number of parameters 0x40 00 FF announces (d1 = count - 1): unset =
  // the rows listed; countNotGiven: d1 = 254 (not given).
  std::optional<std::uint8_t> count;
  bool countNotGiven = false;
  // Highest rows announced for menus, by code, in place of the rows listed.
  std::map<std::uint8_t, std::uint8_t> announced;
  bool refuseSizes = false;  // 0x40 00 FF and 0x40 FF MM answered with d0 = 0

  // The rows of menu `code`, in order (indices into params).
  std::vector<std::size_t> Menu(std::uint8_t code) const;
};

// One key of the [remote_parameters] section ("param", "count", "announce",
// "refuse_sizes"); an error text, or "" when taken.
std::string ReadRemoteParameterKey(const std::string& key, const std::string& value, RemoteParameterSim& into);

}  // namespace sim
