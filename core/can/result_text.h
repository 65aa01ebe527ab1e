#pragma once
// The texts of the result codes and of the CANopen SDO abort codes. Qt-free:
// the program and the flash library show the same texts.

#include <array>
#include <cstdint>
#include <string>

#include "core/can/can_types.h"

// The text of a result code; "GENERIC ERROR" for a code without its own.
std::string CanResultText(CanResult code);

// One CANopen SDO abort code with the text the program shows for it:
// description, CR LF, "Abort Code 0x" and the code in eight upper-case hex digits.
struct SdoAbortEntry {
  std::uint32_t code;
  std::string text;
};

inline constexpr int kSdoAbortCount = 31;
// The index reported for an abort code that is not in the table.
inline constexpr int kSdoAbortUnknown = 90;

// The one table of abort texts; an entry's position is its index.
const std::array<SdoAbortEntry, kSdoAbortCount>& SdoAbortTexts();

// The index of an abort code in SdoAbortTexts, or kSdoAbortUnknown.
int SdoAbortIndex(std::uint32_t code);
