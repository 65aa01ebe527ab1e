#pragma once
// The troubleshooting pages: which help file serves a controller and whether
// it holds help for an alarm. Qt-free (the style file is read with the text
// primitives by the window).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Help files above this size are refused.
inline constexpr std::size_t kMaxHelpFileBytes = 16U << 20;

// Whether help file `fileName` (with its four-character extension) serves
// the controller `name`: compared upper-cased over the characters both have,
// "+" in the file name matching any character.
bool TroubleFileMatches(std::string_view fileName, std::string_view name);
// The first of `fileNames` (in the listing's order) that serves `name`.
std::optional<std::string> SelectTroubleFile(const std::vector<std::string>& fileNames, std::string_view name);
// The anchor of an alarm's help: 0xE7, "alarm" and the code as three digits.
std::string AlarmAnchor(std::uint8_t code);
// Whether `text` holds the alarm's anchor (searched from its second byte).
bool FindAlarmHelp(std::string_view text, std::uint8_t code);

struct Rgb {
  int r, g, b;
};
// A colour number as red, green and blue (its low byte is red).
inline Rgb ColorNumberToRgb(std::uint32_t color) {
  return {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF)};
}
