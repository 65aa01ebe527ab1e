#pragma once
// Small parsers for the simulator's own files and command line: unsigned
// numbers in decimal or with "0x", and yes/no. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/numbers.h"

namespace sim {

// Decimal digits, or "0x" and hexadecimal digits; nothing else, at most `max`.
using foundation::ParseUnsigned;
// "yes"/"no" (also "1"/"0", "true"/"false", "on"/"off").
std::optional<bool> ParseYesNo(std::string_view text);
std::string_view Trim(std::string_view text);

}  // namespace sim
