#pragma once
// The flash configuration file: one controller model described line by line
// in a fixed order (protocol level, flash size, pre-message, identifiers,
// signature, address ranges, page size, routine addresses, byte order,
// routine files, descriptions, fill byte). Qt-free.

#include <cstdint>
#include <string>

#include "burnex/state.h"
#include "core/can/can_types.h"

namespace burnex {

inline constexpr std::size_t kConfigLineChars = 120;

// The caller's buffers; any of them may be null.
struct ConfigOutputs {
  std::int32_t* flashBytes = nullptr;
  std::uint8_t* signature = nullptr;  // 6 bytes
  char (*descriptions)[BURNEX_DESCRIPTION_CHARS] = nullptr;  // 20 entries
  std::uint8_t* protectionPresent = nullptr;
};

// Reads the file into `config`. Results: 0; 65 cannot open; 56 a value that
// does not parse, a missing item, an empty range list or a range outside the
// image; 71-74 a routine file that must be downloaded does not exist (the
// configuration is complete then). Fields read before a failure keep their
// new values.
CanResult ReadFlashConfigFile(const std::string& path, FlashConfig& config, const ConfigOutputs& out);

// The last signature byte may carry an option instead of a signature byte:
// 0x2A/0x2B boot-code start (0x2B with swapped words), 0x2C repeated connect.
// Takes the option and puts the byte the controller expects in its place.
void ApplySignatureMark(FlashConfig& config);

// True for the results after which the configuration is complete (0, 71-74).
inline bool ConfigComplete(CanResult r) { return r == 0 || (r >= 71 && r <= 74); }

}  // namespace burnex
