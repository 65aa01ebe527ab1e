#pragma once
// What the test process's own memory still holds: for tests that a secret
// leaves no copy of itself behind, in use or freed.

#include <cstddef>
#include <span>
#include <string_view>

namespace test {

// How often `bytes` occur in the process's writable private memory that is
// not a stack or a file: the heaps, freed parts included, and anonymous
// mappings (mappings above 1 GiB, a sanitizer's shadow, are left out). Keep
// the patterns on the stack or in literals, or they count themselves.
std::size_t CountInMemory(std::string_view bytes);
// The same for several patterns in one pass: the sum of their counts.
std::size_t CountInMemory(std::span<const std::string_view> patterns);

}  // namespace test
