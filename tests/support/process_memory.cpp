#include "tests/support/process_memory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/sanitizers.h"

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

// A sanitizer's shadow of the program's memory (x86-64 layouts of clang's
// runtimes): none of the program's own memory lies there, and its hundreds
// of megabytes hold no text.
bool Shadow(std::uintptr_t begin, std::uintptr_t end) {
  const auto meets = [&](std::uintptr_t from, std::uintptr_t to) { return begin < to && from < end; };
#if defined(__x86_64__) && defined(TEST_ADDRESS_SANITIZER)
  return meets(0x00007fff8000, 0x10007fff8000);  // low shadow, gap, high shadow
#elif defined(__x86_64__) && defined(TEST_THREAD_SANITIZER)
  return meets(0x010000000000, 0x200000000000) || meets(0x300000000000, 0x400000000000);  // shadow, meta
#else
  (void)meets;
  return false;
#endif
}

using Memchr = const void* (*)(const void*, int, std::size_t);

// The C library's own memchr: a sanitizer's wrapper of it checks, or under
// the thread sanitizer records, every byte it reads, many times its cost.
Memchr LibraryMemchr() {
  static const Memchr chosen = [] {
    void* next = dlsym(RTLD_NEXT, "memchr");
    return next ? reinterpret_cast<Memchr>(next) : static_cast<Memchr>(std::memchr);
  }();
  return chosen;
}

// The pieces that start in bytes[0, starts) of a chunk of `size` bytes.
// Written for speed in a build without optimisation (the bytes are scanned
// by memchr, one pass for each character a piece may start with), and left
// uninstrumented: it reads only the search's own buffer.
__attribute__((no_sanitize("address", "undefined", "thread"))) void CountInChunk(
    const unsigned char* bytes, std::size_t size, std::size_t starts, const unsigned char* code, std::size_t length,
    std::size_t run, CodePieces& found) {
  const Memchr find = LibraryMemchr();
  for (const unsigned char* piece = code; piece + run <= code + length; ++piece) {
    for (const unsigned char* at = bytes; at < bytes + starts; ++at) {
      at = static_cast<const unsigned char*>(find(at, piece[0], std::size_t(bytes + starts - at)));
      if (!at) break;
      const std::size_t i = std::size_t(at - bytes);
      // Each place the piece's second character follows within the
      // longest stride gives the one stride to try.
      const unsigned char* end = bytes + std::min(size, i + 1 + kMostStride);
      for (const unsigned char* next = at + 1; next < end; ++next) {
        next = static_cast<const unsigned char*>(find(next, piece[1], std::size_t(end - next)));
        if (!next) break;
        const std::size_t stride = std::size_t(next - at);
        if (i + (run - 1) * stride >= size) break;
        std::size_t k = 2;
        while (k < run && bytes[i + k * stride] == piece[k]) ++k;
        if (k < run) continue;
        if (found.count < kNoted) found.strides[found.count] = stride;
        ++found.count;
      }
    }
  }
}

}  // namespace

std::string CodePieces::Describe() const {
  if (count == 0) return "none";
  std::string text = std::to_string(count) + " (strides";
  for (std::size_t i = 0; i < std::min(count, kNoted); ++i) text += " " + std::to_string(strides[i]);
  return text + ")";
}

CodePieces CountCodePieces(std::string_view code, std::size_t run) {
  CodePieces found;
  if (run < 2 || code.size() < run || code.size() > 32) return found;
  const std::size_t reach = (run - 1) * kMostStride + 1;  // the bytes a piece may span
  constexpr std::uintptr_t kLargest = std::uintptr_t{1} << 30;
  Mapped maps(8 << 20);
  Mapped chunk(1 << 20);
  if (!maps.bytes || !chunk.bytes) return found;
  const std::size_t mapsSize = ReadAll("/proc/self/maps", maps);
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return found;
  const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.bytes);
  const auto* codeBytes = reinterpret_cast<const unsigned char*>(code.data());
  for (const char* line = maps.bytes; line < maps.bytes + mapsSize;) {
    const char* end = static_cast<const char*>(std::memchr(line, '\n', maps.bytes + mapsSize - line));
    if (!end) end = maps.bytes + mapsSize;
    std::uintptr_t begin = 0, last = 0;
    const bool searched = Searched(line, end, begin, last) && last - begin <= kLargest && !Shadow(begin, last) &&
                          !maps.Holds(begin, last) && !chunk.Holds(begin, last);
    line = end + 1;
    if (!searched) continue;
    // Chunks overlap by less than a piece's reach: none is missed.
    for (std::uintptr_t at = begin; at < last;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uintptr_t>(chunk.size, last - at));
      const ssize_t got = pread(mem, chunk.bytes, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const std::size_t size = static_cast<std::size_t>(got);
      const bool final = at + size >= last;
      if (!final && size < reach) break;
      // A piece is counted in the chunk where it starts, unless it starts in
      // the overlap that the next chunk reads again.
      const std::size_t starts = final ? size : size - (reach - 1);
      CountInChunk(bytes, size, starts, codeBytes, code.size(), run, found);
      if (final) break;
      at += size - (reach - 1);
    }
  }
  close(mem);
  return found;
}

}  // namespace test
