#pragma once
// The firmware package (".q47"): the "[CAN]" section with the configuration,
// the "[CONFIG]" version, and the routine and firmware sections that the HEX
// loader reads. Qt-free.

#include <cstdint>
#include <string>

#include "burnex/state.h"
#include "core/can/can_types.h"

namespace burnex {

// The caller's buffers; any of them may be null.
struct PackageOutputs {
  std::int32_t* flashBytes = nullptr;
  std::uint8_t* signature = nullptr;  // 6 bytes
  std::uint8_t* protectionPresent = nullptr;
  std::int32_t* extraValue = nullptr;
};

// Reads the "[CAN]" section into `config`. Results: 0; 65 cannot open; 56
// "[CAN]" missing, a field that does not parse, or a range bound outside the
// image (also one that the range offset would take below 0). Fields read
// before a failure keep their new values. Routine files are the package.
CanResult ReadPackageConfig(const std::string& path, FlashConfig& config, const PackageOutputs& out);

// The version of the package's "[CONFIG]" section (its first header), or -1.
std::int32_t ReadPackageVersion(const std::string& path);

}  // namespace burnex
