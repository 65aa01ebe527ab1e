#include "tests/support/process_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace test {

namespace {

// The search allocates nothing from the heaps it searches: an allocation
// would reuse, and overwrite, the very freed memory it is looking in.
struct Mapped {
  explicit Mapped(std::size_t size) : size(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bytes = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~Mapped() {
    if (bytes) munmap(bytes, size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool Holds(std::uintptr_t begin, std::uintptr_t end) const {
    const auto own = reinterpret_cast<std::uintptr_t>(bytes);
    return begin < own + size && own < end;
  }
  std::size_t size;
  char* bytes;
};

// The whole of a /proc file (it reports no size) into `into`; its length.
std::size_t ReadAll(const char* path, Mapped& into) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t size = 0;
  while (size < into.size) {
    const ssize_t got = read(fd, into.bytes + size, into.size - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  return size;
}

std::uintptr_t Hex(const char*& at, const char* end) {
  std::uintptr_t value = 0;
  for (; at < end; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<std::uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    else break;
  }
  return value;
}

// One line of /proc/self/maps: "begin-end perms offset device inode [path]".
// True for a writable private mapping without a file behind it, but a stack.
bool Searched(const char* line, const char* end, std::uintptr_t& begin, std::uintptr_t& last) {
  const char* at = line;
  begin = Hex(at, end);
  ++at;
  last = Hex(at, end);
  ++at;
  if (end - at < 4 || at[0] != 'r' || at[1] != 'w' || at[3] != 'p') return false;
  int field = 0;  // perms, offset, device, inode, then the path
  for (; at < end && field < 4; ++field) {
    while (at < end && *at != ' ') ++at;
    while (at < end && *at == ' ') ++at;
    if (field == 2 && !(at < end && *at == '0' && (at + 1 == end || at[1] == ' '))) return false;  // inode
  }
  const std::size_t path = static_cast<std::size_t>(end - at);
  return path == 0 || (path == 6 && std::memcmp(at, "[heap]", 6) == 0);
}

}  // namespace

std::size_t CountInMemory(std::string_view bytes) { return CountInMemory(std::span(&bytes, 1)); }

std::size_t CountInMemory(std::span<const std::string_view> patterns) {
  std::size_t longest = 0;
  for (const std::string_view p : patterns) longest = std::max(longest, p.size());
  if (longest == 0) return 0;
  constexpr std::uintptr_t kLargest = std::uintptr_t{1} << 30;
  Mapped maps(8 << 20);
  Mapped chunk(1 << 20);
  if (!maps.bytes || !chunk.bytes) return 0;
  const std::size_t mapsSize = ReadAll("/proc/self/maps", maps);
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return 0;
  std::size_t found = 0;
  for (const char* line = maps.bytes; line < maps.bytes + mapsSize;) {
    const char* end = static_cast<const char*>(std::memchr(line, '\n', maps.bytes + mapsSize - line));
    if (!end) end = maps.bytes + mapsSize;
    std::uintptr_t begin = 0, last = 0;
    const bool searched = Searched(line, end, begin, last) && last - begin <= kLargest && !maps.Holds(begin, last) &&
                          !chunk.Holds(begin, last);
    line = end + 1;
    if (!searched) continue;
    // Chunks overlap by less than the longest pattern: none is missed.
    for (std::uintptr_t at = begin; at < last;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uintptr_t>(chunk.size, last - at));
      const ssize_t got = pread(mem, chunk.bytes, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const std::size_t size = static_cast<std::size_t>(got);
      const bool final = at + size >= last;
      // A match is counted in the chunk where it starts, unless it starts in
      // the overlap that the next chunk reads again.
      const std::size_t starts = final ? size : size - (longest - 1);
      for (const std::string_view bytes : patterns) {
        if (bytes.empty()) continue;
        for (std::size_t i = 0; i + bytes.size() <= size;) {
          const void* hit = memmem(chunk.bytes + i, size - i, bytes.data(), bytes.size());
          if (!hit) break;
          i = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.bytes);
          if (i >= starts) break;
          ++found;
          ++i;
        }
      }
      if (final || size < longest) break;
      at += size - (longest - 1);
    }
  }
  close(mem);
  return found;
}

}  // namespace test
