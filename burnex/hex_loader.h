#pragma once
// Intel HEX loader: firmware into the flash image (with its map of loaded
// bytes and the lowest and highest loaded address), flash routines and boot
// code into the routine image. Reads a whole file or one bracketed section of
// a firmware package. Qt-free.

#include <string>
#include <string_view>

#include "burnex/state.h"
#include "core/can/can_types.h"

namespace burnex {

inline constexpr std::size_t kMaxHexLine = 76;  // characters before the line feed, a carriage return counted

enum class HexTarget : std::uint8_t { Routine = 0, Firmware = 1 };

// Loads `path` (or its `section`, a header such as "[LEVEL1]"; "" for the
// whole file). Results: 0, or 60 line too long, 61 text ended before the end
// record (also: section not found), 62 bad character in a field, 63 record
// type other than 00/01/02/04, 64 checksum, 65 cannot open, 66 a data byte
// outside its address family (the bits the mask drops neither 0 nor the
// family's prefix 0x80000000 or 0x00C00000) or at 8 MB or above, 56 a file
// too large to be a firmware file. What was stored before a failure stays.
CanResult LoadHexFile(const std::string& path, HexTarget target, std::string_view section, const FlashConfig& config,
                      FlashImages& images);

// The same on a text already in memory.
CanResult LoadHexText(std::string_view text, HexTarget target, std::string_view section, const FlashConfig& config,
                      FlashImages& images);

}  // namespace burnex
