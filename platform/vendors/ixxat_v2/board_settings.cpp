/*
 * Reads the IXXAT board registry from the vendor settings, where entries board.0 up to
 * kRegistryEntries each hold one comma-separated line. Lookups go through RegistryEntry: when no
 * board line exists at all, entry 0 becomes a built-in board and every other entry is empty.
 * FindBoard scans the entries in order and returns the first that matches.
 */
#include "platform/vendors/ixxat_v2/board_settings.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/vendors/common/vendor_control.h"

namespace ixxat_v2 {
namespace {

// getline drops a trailing empty field, so "a,b," splits into two parts, not three.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

bool AnyBoardLine() {
  for (int e = 0; e < kRegistryEntries; ++e) {
    const std::string key = "board." + std::to_string(e);
    // A line counts as present when its setting reads anything other than the default handed in
    // here.
    if (vendor::Setting(kVendor, key.c_str(), "\x01") != "\x01") return true;
  }
  return false;
}

}  // namespace

std::optional<RegistryBoard> RegistryEntry(int entry) {
  if (entry < 0 || entry >= kRegistryEntries) return std::nullopt;
  // The built-in board stands in only while no board line is set at all; once any one is set,
  // entry 0 is read like every other entry.
  if (!AnyBoardLine()) {
    if (entry != 0) return std::nullopt;
    return RegistryBoard{0x0011, 0, "USB-to-CAN compact", "HW0815-0001", ""};
  }
  const std::string key = "board." + std::to_string(entry);
  const std::vector<std::string> f = SplitCommas(vendor::Setting(kVendor, key.c_str()));
  // Type, number, name and identifier are required; a line with fewer fields makes its entry
  // empty.
  if (f.size() < 4) return std::nullopt;
  RegistryBoard b;
  // strtoul with base 0 takes "0x11" as hex, "017" as octal and "17" as decimal; text that is not
  // a number reads as 0.
  b.type = static_cast<std::uint32_t>(std::strtoul(f[0].c_str(), nullptr, 0));
  b.number = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 0));
  b.name = f[2];
  b.identifier = f[3];
  if (f.size() > 4) b.bus = f[4];
  return b;
}

// Each entry is read again through RegistryEntry, so the built-in board is found here too when no
// line is set.
std::optional<RegistryBoard> FindBoard(std::uint32_t type, std::uint32_t number, bool anyNumber) {
  for (int e = 0; e < kRegistryEntries; ++e) {
    std::optional<RegistryBoard> b = RegistryEntry(e);
    if (b && b->type == type && (anyNumber || b->number == number)) return b;
  }
  return std::nullopt;
}

}  // namespace ixxat_v2
