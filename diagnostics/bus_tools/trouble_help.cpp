/*
 * Decides which help file in the help folder serves a controller, whether that file holds an
 * alarm's anchor, and the style settings for the page. TroubleHelp::Select runs the listing
 * through the name match, and Find reads the chosen file once, keeps its text and sets the link
 * when the anchor is present. Free drops that text, so the next Find reads the file again.
 */
#include "diagnostics/bus_tools/trouble_help.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <utility>

#include "foundation/bounded_file.h"
#include "foundation/text_file.h"

namespace {

// Upper-cases byte by byte through unsigned char, so bytes above 127 stay within std::toupper's
// defined range.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool TroubleFileMatches(std::string_view fileName, std::string_view name) {
  if (fileName.size() < 4) return false;
  // The base is the name with its last four characters removed, whatever they are.
  const std::string_view base = fileName.substr(0, fileName.size() - 4);
  // Only the shorter length is compared, so "ABXY.htm" serves the name "AB". A file named by its
  // extension alone has an empty base and serves every name.
  const std::size_t n = base.size() < name.size() ? base.size() : name.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Only the file's characters are upper-cased; `name` is compared as given. Example: base
    // "AB+D" against "ABCDE" matches, since '+' passes 'C'.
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
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(code));
  return std::string("\xE7" "alarm") + digits;
}

bool FindAlarmHelp(std::string_view text, std::uint8_t code) {
  if (text.size() < 20) return false;
  const std::string anchor = AlarmAnchor(code);
  // Starts at the second byte. Stops while more than ten bytes remain, so a 20-byte text is tried
  // at offsets 1 to 9.
  for (std::size_t p = 1; p + 10 < text.size(); ++p)
    if (text.compare(p, anchor.size(), anchor) == 0) return true;
  return false;
}

std::vector<std::string> ListTroubleFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (const std::filesystem::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".HTM" && entry.is_regular_file(ec))
      names.push_back(name);
  }
  // Ignores letter case first; names equal apart from case fall back to a plain compare, which
  // keeps their order fixed.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = Upper(a), ub = Upper(b);
    return ua != ub ? ua < ub : a < b;
  });
  return names;
}

void TroubleHelp::Select(std::string_view name) {
  const std::optional<std::string> file = SelectTroubleFile(ListTroubleFiles(folder_), name);
  // With no match, troubleFile_ keeps the earlier choice, but found_ going false makes Find refuse
  // it.
  found_ = file.has_value();
  // The file is opened under its name on disk.
  if (file) troubleFile_ = folder_ / *file;
}

bool TroubleHelp::Find(std::uint8_t code) {
  if (!found_) return false;
  // The text is reused while the same file stays chosen; reads_ counts each attempt, including
  // ones that fail.
  if (troubleFile_ != loadedFrom_) {
    std::string text;
    ++reads_;
    if (foundation::ReadBoundedFile(troubleFile_, kMaxHelpFileBytes, text) != foundation::FileReadResult::kOk) {
      // Searching the previous file's text would show another controller's help.
      Free();
      return false;
    }
    text_ = std::move(text);
    loadedFrom_ = troubleFile_;
  }
  if (!FindAlarmHelp(text_, code)) return false;
  linkFile_ = troubleFile_;
  linkAnchor_ = AlarmAnchor(code);
  return true;
}

// shrink_to_fit returns the memory of a file that can be up to kMaxHelpFileBytes. Clearing
// loadedFrom_ makes the next Find read the file again.
void TroubleHelp::Free() {
  text_.clear();
  text_.shrink_to_fit();
  loadedFrom_.clear();
}

bool ReadTroubleStyle(const std::filesystem::path& file, TroubleStyle& style, std::string& error) {
  // Reset first, so a call never keeps settings from an earlier style file.
  style = TroubleStyle{};
  if (ApriFileAt(file) == 0) return true;
  const std::pair<const char*, std::optional<std::int32_t>*> keys[] = {{"BACKGROUND", &style.background},
                                                                       {"FONTCOLOR", &style.fontColor},
                                                                       {"FONTSIZE", &style.fontSize},
                                                                       {"FONT", &style.font}};
  for (const auto& [key, value] : keys) {
    // Keys are looked for in the table's order, and a key that is not found is skipped. ChiudiFile
    // runs on both exits taken after the file has opened.
    if (!FindString(key)) continue;
    const std::string text = DopoUguale(key);
    const std::optional<std::int32_t> number = TextToInt(text);
    if (!number) {
      error = "'" + text + "' is not a valid integer value";
      ChiudiFile();
      return false;
    }
    *value = *number;
  }
  ChiudiFile();
  return true;
}
