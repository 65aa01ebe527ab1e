#pragma once
// A CAN frame for the diagnostics tests: identifier and data bytes.

#include <cstdint>
#include <vector>

#include "core/can/can_types.h"

namespace test {

inline CanFrame Frame(std::uint32_t id, const std::vector<std::uint8_t>& bytes = {}) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(bytes.size() > 8 ? 8 : bytes.size());
  for (std::size_t i = 0; i < f.length; ++i) f.data[i] = bytes[i];
  return f;
}

}  // namespace test
