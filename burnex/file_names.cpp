#include "burnex/file_names.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <filesystem>
#include <system_error>

#include "burnex/results.h"

namespace burnex {

namespace fs = std::filesystem;

CanResult ReadWholeFile(const std::string& path, std::string& out, std::size_t limit) {
  out.clear();
  if (path.empty()) return result::kCannotOpen;
  // Non-blocking: a pipe without a writer must not hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return result::kCannotOpen;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) return result::kCannotOpen;
  if (S_ISREG(status.st_mode)) {
    if (static_cast<std::uintmax_t>(status.st_size) > limit) return result::kConfigError;
    out.reserve(static_cast<std::size_t>(status.st_size));
  }
  char chunk[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return result::kOk;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return result::kCannotOpen;
    }
    // The file may grow while it is read, and a device may never end.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      out.clear();
      out.shrink_to_fit();
      return result::kConfigError;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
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
  if (part == "." || part == ".." || fs::exists(folder / part, ec)) return part;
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
    result /= exists ? MatchPart(result, part) : part;
    std::error_code ec;
    exists = exists && fs::exists(result, ec);
  }
  if (folder.empty() && mapped.front() != '/') return result.lexically_normal().string();
  return result.string();
}

bool RoutineFileExists(const std::string& name) {
  struct stat status {};
  return !name.empty() && ::stat(name.c_str(), &status) == 0;
}

}  // namespace burnex
