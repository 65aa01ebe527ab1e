#include "burnex/boot_password.h"

#include <cstdlib>
#include <string_view>

#include "burnex/file_names.h"
#include "burnex/results.h"
#include "platform/os/dynamic_library.h"

namespace burnex {

std::string BootPasswordFromText(const std::string& content) {
  constexpr std::string_view kKey = "BootPassword=";
  bool inCodes = false;
  std::size_t position = 0;
  while (position < content.size()) {
    std::size_t end = content.find('\n', position);
    if (end == std::string::npos) end = content.size();
    std::string_view row(content.data() + position, end - position);
    position = end + 1;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    // Rows starting with '*' or ';' are comments, as in the program's reader.
    if (row.empty() || row.front() == '*' || row.front() == ';') continue;
    if (row.front() == '[') {
      if (inCodes) break;
      inCodes = row == "[Codes]";
      continue;
    }
    if (inCodes && row.substr(0, kKey.size()) == kKey) return std::string(row.substr(kKey.size()));
  }
  return {};
}

std::string ReadDefaultBootPassword() {
  const char* named = std::getenv(kProfilesEnv);
  const std::string path = named && *named
                               ? std::string(named)
                               : (os::DynamicLibrary::ModuleDirectory() / kProfilesFileName).string();
  std::string content;
  if (ReadWholeFile(path, content, kMaxProfilesBytes) != result::kOk) return {};
  return BootPasswordFromText(content);
}

}  // namespace burnex
