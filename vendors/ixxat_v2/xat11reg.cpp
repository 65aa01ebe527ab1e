// Stand-in of the IXXAT hardware registry ("Xat11reg"): the boards and the
// selection dialog's choice come from the test-control file.

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vendors/common/vendor_control.h"
#include "vendors/ixxat_v2/board_settings.h"
#include "vendors/ixxat_v2/vci2_api.h"

namespace {

using ixxat_v2::kVendor;

// Splits a comma-separated version into numbers. A part that does not parse counts as 0, and the
// result is padded with zeros to at least four parts, so two versions compare part by part as
// numbers. For example "2,3" becomes {2,3,0,0} and equals "2,3,0,0".
std::vector<long> VersionParts(const std::string& text) {
  std::vector<long> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(static_cast<long>(vendor::SettingNumber(part).value_or(0)));
  while (parts.size() < 4) parts.push_back(0);
  return parts;
}

// The registry's version comes from the "registry_version" setting, with the default shown when it
// is absent.
std::string Version() { return vendor::Setting(kVendor, "registry_version", "01,01,0,0"); }

// The record is zeroed first so the bytes after each name stay zero. snprintf cuts a name longer
// than its field and still ends it with a terminator.
void Fill(XAT_BoardCFG* record, const ixxat_v2::RegistryBoard& b) {
  std::memset(record, 0, sizeof *record);
  record->board_no = b.number;
  record->board_type = b.type;
  std::snprintf(record->board_name, sizeof record->board_name, "%s", b.name.c_str());
  std::snprintf(record->identifier, sizeof record->identifier, "%s", b.identifier.c_str());
}

}  // namespace

extern "C" {

int XAT_GetProductVersion(const char* /*file*/, char* version, std::uint32_t size) {
  // A failure injected for this entry point returns its configured value before any argument is
  // checked; the other entry points begin the same way.
  if (auto f = vendor::InjectedFailure(kVendor, "XAT_GetProductVersion")) return static_cast<int>(*f);
  if (!version || size == 0) return 1;
  std::snprintf(version, size, "%s", Version().c_str());
  return 0;
}

int XAT_CheckProductVersion(const char* /*file*/, const char* minimum) {
  if (auto f = vendor::InjectedFailure(kVendor, "XAT_CheckProductVersion")) return static_cast<int>(*f);
  if (!minimum) return 1;
  // Returns 0 when the registry's version is at least the minimum, comparing numbers part by part,
  // so "01,10" is above "01,9".
  return VersionParts(Version()) >= VersionParts(minimum) ? 0 : 1;
}

// Unlike the other entry points, this returns 1 when a board was chosen and 0 otherwise, including
// for a null record.
int XAT_SelectHardware(void* /*owner*/, XAT_BoardCFG* record) {
  if (auto f = vendor::InjectedFailure(kVendor, "XAT_SelectHardware")) return static_cast<int>(*f);
  if (!record) return 0;
  // The "select" setting picks the registry entry that stands for the dialog's choice, entry 0
  // when it is absent.
  const auto board = ixxat_v2::RegistryEntry(static_cast<int>(vendor::SettingInt(kVendor, "select", 0)));
  if (!board) return 0;
  Fill(record, *board);
  return 1;
}

int XAT_InstallHardware(void* /*owner*/) {
  if (auto f = vendor::InjectedFailure(kVendor, "XAT_InstallHardware")) return static_cast<int>(*f);
  return 0;
}

int XAT_GetConfig(std::uint32_t entry, XAT_BoardCFG* record) {
  if (auto f = vendor::InjectedFailure(kVendor, "XAT_GetConfig")) return static_cast<int>(*f);
  // Entries above 0x7FFFFFFF are refused so that the cast to int below cannot turn negative.
  if (!record || entry > 0x7FFFFFFF) return 1;
  const auto board = ixxat_v2::RegistryEntry(static_cast<int>(entry));
  if (!board) return 1;
  Fill(record, *board);
  return 0;
}

}  // extern "C"
