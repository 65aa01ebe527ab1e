#pragma once
// The boards of the stand-in hardware registry, from the test-control file
// (shared by vci11un6 and Xat11reg):
//   ixxat_v2.board.<entry>=<type>,<number>,<name>,<identifier>[,<bus>]
// for registry entries 0-5; an empty value removes the entry. Without any
// such line entry 0 is one USB board on the default bus.
//   ixxat_v2.select=<entry>          the board the selection dialog "chooses"
//                                    (default 0; -1: the user cancels)
//   ixxat_v2.registry_version=01,01,0,0  the registry's version
//   ixxat_v2.fifo=4096               frames the adapter holds while the
//                                    program's receive queue is full; beyond
//                                    them frames are lost (an overrun object)

#include <cstdint>
#include <optional>
#include <string>

namespace ixxat_v2 {

inline constexpr const char* kVendor = "ixxat_v2";
inline constexpr int kRegistryEntries = 6;

struct RegistryBoard {
  std::uint32_t type = 0;
  std::uint32_t number = 0;
  std::string name;
  std::string identifier;
  std::string bus;  // empty: the default bus
};

std::optional<RegistryBoard> RegistryEntry(int entry);

// The registry board of this type and number (any number when `anyNumber`).
std::optional<RegistryBoard> FindBoard(std::uint32_t type, std::uint32_t number, bool anyNumber);

}  // namespace ixxat_v2
