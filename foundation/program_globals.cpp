/*
 * Keeps the working directory and the long time-out setting, and offers small text helpers that
 * strip leading blanks and give a directory's normalized absolute form.
 */
#include "foundation/program_globals.h"

NextMsg WorkingDirectory;
std::uint8_t LongTimeout = 0;

std::filesystem::path WorkingPath() { return std::filesystem::path(WorkingDirectory.Text); }

std::string TogliVuoti(const std::string& text) {
  const std::size_t n = text.size();
  if (n == 0) return {};
  std::size_t i = 0;
  while (text[i] == ' ' && i < n - 1) ++i;
  return text.substr(i);
}

std::string TogliVuotiP(const std::string* text) {
  if (!text || text->empty()) return "UNKNOWN";
  return TogliVuoti(*text);
}

std::string WorkingDirectoryText(const std::filesystem::path& directory) {
  std::string text = std::filesystem::absolute(directory).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}
