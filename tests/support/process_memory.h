#pragma once
// What the test process's own memory still holds: for tests that a secret
// leaves no copy of itself behind, in use or freed.

#include <cstddef>
#include <string>
#include <string_view>

namespace test {

// The largest distance, in bytes, between two characters of a copy that
// CountCodePieces() looks for.
inline constexpr std::size_t kMostStride = 64;

// What a search found: how many pieces, and the strides of the first few.
inline constexpr std::size_t kNoted = 8;
struct CodePieces {
  std::size_t count = 0;
  std::size_t strides[kNoted] = {};
  // "none", or e.g. "3 (strides 1 2 20)": for a failure message.
  std::string Describe() const;
};

// Pieces of `code` in the process's writable private memory that is not a
// stack or a file: the heaps, freed parts included, and anonymous mappings
// (a sanitizer's shadow and mappings above 1 GiB are left out). A piece is
// `run` consecutive characters of `code` in order, one every `stride` bytes,
// for every stride from 1 to kMostStride (`run` at least 2): text a byte a character (stride
// 1), UTF-16 (stride 2, the low byte of each), and characters kept one to a
// record, as an undo history keeps them. Each such run found counts. The
// characters of `code` must differ from one another (at most 32 of them),
// and `code` must not lie in searched memory itself (pass a literal).
CodePieces CountCodePieces(std::string_view code, std::size_t run);

}  // namespace test
