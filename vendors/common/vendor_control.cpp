#include "vendors/common/vendor_control.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "foundation/bounded_file.h"
#include "foundation/numbers.h"

namespace vendor {
namespace {

constexpr std::size_t kMaxControlFileBytes = 1 << 20;

struct Control {
  std::mutex mutex;
  std::string path;
  // A rewrite within one time-stamp tick and of the same size still changes
  // the inode (written by rename) or the change time.
  struct timespec mtime {};
  struct timespec ctime {};
  ino_t inode = 0;
  off_t size = -1;
  std::map<std::string, std::string> values;
  std::map<std::string, std::int64_t> callCounts;  // per "fail." key, since it appeared
};

// Made when the library is loaded and freed only when it is unloaded, after
// every exit handler: a user that closes its adapter from its own static
// destructors at program exit still finds the settings here.
Control* const g_control = new Control;

__attribute__((destructor)) void FreeControl() { delete g_control; }

Control& State() { return *g_control; }

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Re-reads the file when its name, time or size changed. Caller holds the mutex.
void Refresh(Control& c) {
  const char* env = std::getenv("CORVAN_VENDOR_CONTROL");
  const std::string path = env ? env : "";
  struct stat st {};
  const bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
  if (path == c.path && exists && st.st_mtim.tv_sec == c.mtime.tv_sec && st.st_mtim.tv_nsec == c.mtime.tv_nsec &&
      st.st_ctim.tv_sec == c.ctime.tv_sec && st.st_ctim.tv_nsec == c.ctime.tv_nsec && st.st_ino == c.inode &&
      st.st_size == c.size)
    return;
  if (path == c.path && !exists && c.size == -1) return;
  std::map<std::string, std::string> values;
  if (exists) {
    // A control file is a few lines; a pipe or device in its place is ignored.
    std::string content;
    foundation::ReadBoundedFile(path, kMaxControlFileBytes, content);
    for (const std::string_view row : foundation::SplitRows(content)) {
      const std::string line(row);
      const auto eq = line.find('=');
      if (eq == std::string::npos || line[0] == '#') continue;
      values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
  }
  // A failure line that is new or changed starts counting calls afresh.
  for (auto it = c.callCounts.begin(); it != c.callCounts.end();) {
    auto v = values.find(it->first);
    auto old = c.values.find(it->first);
    if (v == values.end() || old == c.values.end() || v->second != old->second)
      it = c.callCounts.erase(it);
    else
      ++it;
  }
  c.values = std::move(values);
  c.path = path;
  c.mtime = exists ? st.st_mtim : timespec{};
  c.ctime = exists ? st.st_ctim : timespec{};
  c.inode = exists ? st.st_ino : 0;
  c.size = exists ? st.st_size : -1;
}

bool ParseInt(const std::string& text, std::int64_t& out) {
  const std::optional<std::int64_t> v = SettingNumber(text);
  if (!v) return false;
  out = *v;
  return true;
}

}  // namespace

std::string Setting(const char* vendorName, const char* key, const std::string& fallback) {
  Control& c = State();
  std::lock_guard lock(c.mutex);
  Refresh(c);
  auto it = c.values.find(std::string(vendorName) + "." + key);
  return it == c.values.end() ? fallback : it->second;
}

std::optional<std::int64_t> SettingNumber(std::string_view text) {
  constexpr foundation::NumberRules kRules{-(std::int64_t{1} << 40), std::int64_t{1} << 40, true, true, true,
                                           false, false, false, 0};
  return foundation::ParseNumber(text, kRules);
}

std::int64_t SettingInt(const char* vendorName, const char* key, std::int64_t fallback) {
  std::int64_t v = fallback;
  const std::string text = Setting(vendorName, key);
  return ParseInt(text, v) ? v : fallback;
}

std::optional<std::int64_t> InjectedFailure(const char* vendorName, const char* entry) {
  Control& c = State();
  std::lock_guard lock(c.mutex);
  Refresh(c);
  const std::string key = std::string(vendorName) + ".fail." + entry;
  auto it = c.values.find(key);
  if (it == c.values.end()) return std::nullopt;
  const std::int64_t call = ++c.callCounts[key];
  const std::string& spec = it->second;
  const auto at = spec.find('@');
  std::int64_t result = 0;
  if (!ParseInt(spec.substr(0, at), result)) return std::nullopt;
  if (at == std::string::npos) return result;
  std::int64_t nth = 0;
  if (!ParseInt(spec.substr(at + 1), nth)) return std::nullopt;
  return call == nth ? std::optional<std::int64_t>(result) : std::nullopt;
}

}  // namespace vendor
