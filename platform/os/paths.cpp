/*
 * Gives the working directory and the program's folder, and resolves relative names separated by
 * '\' or '/' inside a base folder one part at a time, matching existing entries without regard to
 * letter case. SplitName serves both the resolver and the containment check, and it drops empty
 * parts, so repeated or trailing separators make no difference.
 */
#include "platform/os/paths.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace os {
namespace fs = std::filesystem;

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> SplitName(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

fs::path CurrentDirectory() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  // When the working directory cannot be read, the root is used instead.
  if (ec) return fs::path("/");
  return p.lexically_normal();
}

fs::path ProgramDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return CurrentDirectory();
  return exe.parent_path();
}

fs::path ResolveInDirectory(const fs::path& base, std::string_view name) {
  if (!name.empty() && name.front() == '/') return fs::path(std::string(name));
  fs::path result = base;
  bool exists = true;
  for (const std::string& part : SplitName(name)) {
    if (part == ".") continue;
    // Once a part is missing, nothing below it can exist, so every later part is appended as
    // written; ".." is never matched against entries.
    if (exists && part != "..") {
      std::error_code ec;
      fs::path exact = result / part;
      if (!fs::exists(exact, ec)) {
        bool found = false;
        // If a directory cannot be listed, the scan stops and the part is kept as written.
        for (fs::directory_iterator it(result, ec), end; !ec && it != end; it.increment(ec)) {
          if (SameIgnoringCase(it->path().filename().string(), part)) {
            result = it->path();
            found = true;
            break;
          }
        }
        if (found) continue;
        exists = false;
      }
      result = std::move(exact);
      continue;
    }
    result /= part;
  }
  return result;
}

bool StaysInside(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
  int depth = 0;
  for (const std::string& part : SplitName(name)) {
    if (part == "..") {
      // Each ".." climbs one level: in "a/../.." the depth goes 1, 0, -1 and the name is refused,
      // while "a/./../b" ends at depth 1.
      if (--depth < 0) return false;
    } else if (part != ".") {
      ++depth;
    }
  }
  return true;
}

}  // namespace os
