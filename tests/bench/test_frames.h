/*
 * Builds CanFrame values for tests from an identifier and a byte list, copying at most eight
 * bytes, and turns a frame's payload back into a byte list.
 */
#pragma once
// Hand-made CAN frames for the bench tests.

#include <cstdint>
#include <vector>

#include "core/can/can_types.h"

namespace bench_test {

inline CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(bytes.size());
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) f.data[i] = bytes[i];
  return f;
}

inline std::vector<std::uint8_t> Bytes(const CanFrame& f) { return {f.data, f.data + f.length}; }

}  // namespace bench_test
