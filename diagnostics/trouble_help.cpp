/*
 * Chooses the help file for a controller by matching file names, and builds and searches for an
 * alarm's anchor in help text.
 */
#include "diagnostics/trouble_help.h"

#include <cctype>
#include <cstdio>

bool TroubleFileMatches(std::string_view fileName, std::string_view name) {
  // The last four characters are taken as the extension. Example: "AB+D.htm" serves "ABCD" and
  // also "AB", as only the shorter length is compared; name characters are not upper-cased.
  if (fileName.size() < 4) return false;
  const std::string_view base = fileName.substr(0, fileName.size() - 4);
  const std::size_t n = base.size() < name.size() ? base.size() : name.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char f = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
    if (f != '+' && f != name[i]) return false;
  }
  return true;
}

std::optional<std::string> SelectTroubleFile(const std::vector<std::string>& fileNames, std::string_view name) {
  for (const std::string& file : fileNames)
    if (TroubleFileMatches(file, name)) return file;
  return std::nullopt;
}

std::string AlarmAnchor(std::uint8_t code) {
  char digits[8];
  // Example: code 7 gives the digits "007".
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(code));
  return std::string("\xE7" "alarm") + digits;
}

bool FindAlarmHelp(std::string_view text, std::uint8_t code) {
  if (text.size() < 20) return false;
  const std::string anchor = AlarmAnchor(code);
  for (std::size_t p = 1; p + 10 < text.size(); ++p)
    if (text.compare(p, anchor.size(), anchor) == 0) return true;
  return false;
}
