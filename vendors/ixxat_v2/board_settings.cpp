/*
 * Reads the hardware registry's boards from "board.<entry>" settings. RegistryEntry turns one
 * entry into a RegistryBoard, and FindBoard scans entries 0 to 5 for the first match. If no board
 * line is set at all, entry 0 is a default USB board and the rest are empty.
 */
#include "vendors/ixxat_v2/board_settings.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "vendors/common/vendor_control.h"

namespace ixxat_v2 {
namespace {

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
    // A sentinel default marks a missing key, so any set value, even an empty one, counts as a
    // board line and removes the default board.
    if (vendor::Setting(kVendor, key.c_str(), "\x01") != "\x01") return true;
  }
  return false;
}

}  // namespace

std::optional<RegistryBoard> RegistryEntry(int entry) {
  if (entry < 0 || entry >= kRegistryEntries) return std::nullopt;
  if (!AnyBoardLine()) {
    if (entry != 0) return std::nullopt;
    // Default board: type 0x0011, number 0, no bus, so the default bus is used.
    return RegistryBoard{0x0011, 0, "USB-to-CAN compact", "HW0815-0001", ""};
  }
  const std::string key = "board." + std::to_string(entry);
  const std::vector<std::string> f = SplitCommas(vendor::Setting(kVendor, key.c_str()));
  // An empty value or fewer than four comma fields leaves the entry absent.
  if (f.size() < 4) return std::nullopt;
  const std::optional<std::int64_t> type = vendor::SettingNumber(f[0]);
  const std::optional<std::int64_t> number = vendor::SettingNumber(f[1]);
  if (!type || !number) return std::nullopt;
  RegistryBoard b;
  b.type = static_cast<std::uint32_t>(*type);
  b.number = static_cast<std::uint32_t>(*number);
  b.name = f[2];
  b.identifier = f[3];
  // The optional fifth field names the bus; further fields are ignored.
  if (f.size() > 4) b.bus = f[4];
  return b;
}

std::optional<RegistryBoard> FindBoard(std::uint32_t type, std::uint32_t number, bool anyNumber) {
  for (int e = 0; e < kRegistryEntries; ++e) {
    std::optional<RegistryBoard> b = RegistryEntry(e);
    // The first matching entry in entry order wins.
    if (b && b->type == type && (anyNumber || b->number == number)) return b;
  }
  return std::nullopt;
}

}  // namespace ixxat_v2
