/*
 * Reads whole files through a size-bounded reader and turns file names found in configuration
 * files into paths on a case-sensitive file system. ReadWholeFile maps the reader's outcomes to
 * result codes, splitting non-regular paths into folders (cannot open) and everything else
 * (configuration error). ResolveConfigName walks a name part by part from the root or the
 * configuration folder, replacing each part with the directory entry that matches it ignoring case
 * for as long as every earlier part exists. FolderOf gives the folder argument, and
 * RoutineFileExists tests the result.
 */
#include "burnex/file_names.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdint>

#include <filesystem>
#include <system_error>

#include "burnex/results.h"
#include "foundation/bounded_file.h"

namespace burnex {

namespace fs = std::filesystem;

CanResult ReadWholeFile(const std::string& path, std::string& out, std::size_t limit) {
  switch (foundation::ReadBoundedFile(path, limit, out)) {
    case foundation::FileReadResult::kOk: return result::kOk;
    case foundation::FileReadResult::kTooLarge: return result::kConfigError;
    case foundation::FileReadResult::kCannotOpen: return result::kCannotOpen;
    case foundation::FileReadResult::kNotRegular: break;
  }
  // A folder cannot be opened as a file; a pipe or device is no file of ours.
  std::error_code ec;
  return fs::is_directory(path, ec) ? result::kCannotOpen : result::kConfigError;
}

std::string FolderOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

namespace {

// The entry of `folder` whose name equals `part` ignoring case; `part` itself
// when it exists as written or nothing matches.
std::string MatchPart(const fs::path& folder, const std::string& part) {
  std::error_code ec;
  // "." and ".." are kept as written, and an exact match skips the scan.
  if (part == "." || part == ".." || fs::exists(folder / part, ec)) return part;
  // An error opening or advancing the directory ends the scan, and `part` is returned unchanged.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (strcasecmp(candidate.c_str(), part.c_str()) == 0) return candidate;
  }
  return part;
}

}  // namespace

std::string ResolveConfigName(std::string_view folder, std::string_view name) {
  std::string mapped(name);
  if (mapped.empty()) return mapped;
  for (char& c : mapped)
    if (c == '\\') c = '/';
  fs::path result;
  std::string_view rest = mapped;
  if (!rest.empty() && rest.front() == '/') {
    result = "/";
  } else {
    std::string base(folder);
    for (char& c : base)
      if (c == '\\') c = '/';
    result = base.empty() ? fs::path(".") : fs::path(base);
  }
  bool exists = true;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string part(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty()) continue;
    // Once a part is missing, later parts are appended as written: "cfg\\Sub\\x.hex" with no
    // folder like Sub keeps "Sub" and "x.hex".
    result /= exists ? MatchPart(result, part) : part;
    std::error_code ec;
    exists = exists && fs::exists(result, ec);
  }
  // A relative name with no folder starts from "."; normalizing drops it, so "a.hex" gives
  // "a.hex", not "./a.hex".
  if (folder.empty() && mapped.front() != '/') return result.lexically_normal().string();
  return result.string();
}

bool RoutineFileExists(const std::string& name) {
  struct stat status {};
  return !name.empty() && ::stat(name.c_str(), &status) == 0;
}

}  // namespace burnex
