#pragma once
// Rules of the small service windows (graph cursors, accelerator, logbook
// file, EEPROM range, hour meter) kept apart from their widgets. Qt-free.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The point of a series nearest the mouse: a guess from the axis range,
// then a walk to the point at or left of `x` (guess right of it) or at or
// right of it (guess left of it). `xs` holds the series' x values in
// ascending order; `first` and `last` bound its visible points. -1 for none.
int ChartFindIndex(const std::vector<double>& xs, int first, int last, double x, double axisMinimum,
                   double axisMaximum);

// Accelerator meters. A direction's range is plausible when its maximum lies
// strictly within 0.8c-1.4c and its minimum within 0.6c-1.2c, c being half
// the maximum meter's full scale.
bool VaccRangePlausible(double maximum, double minimum, double maximumMeterScale);

// Which limits of a direction were shown in this activation; a direction is
// judged once, when both of its limits have been shown.
class VaccLimitFlags {
 public:
  enum Bit : std::uint8_t {
    ForwardMaximum = 0x1,
    ForwardMinimum = 0x2,
    BackwardMinimum = 0x4,
    BackwardMaximum = 0x8,
    ForwardToJudge = 0x10,
    BackwardToJudge = 0x20,
  };
  void Activate() { flags_ = ForwardToJudge | BackwardToJudge; }
  // A limit was shown. Returns true when its direction is now to be judged.
  bool Shown(bool backward, bool minimum);
  std::uint8_t Bits() const { return flags_; }

 private:
  std::uint8_t flags_ = ForwardToJudge | BackwardToJudge;
};

// The alarm logbook file: the controller's name, the date (ctime form, with
// its own line break) and every grid row, title row first, each cell
// followed by ";". CR LF lines.
inline constexpr int kLogbookRows = 51;
inline constexpr int kLogbookColumns = 5;
using LogbookGrid = std::array<std::array<std::string, kLogbookColumns>, kLogbookRows>;
std::string LogbookFileText(std::string_view chopperName, std::string_view ctimeText, const LogbookGrid& grid);

// The cells of an EEPROM range save: from `start` to `end` (one cell when
// end is not above start), every second address with word cells.
std::int32_t EepromRangeCount(std::uint16_t start, std::uint16_t end);
std::vector<std::uint16_t> EepromRangeAddresses(std::uint16_t start, std::uint16_t end, bool word);

// The second hour meter as typed: an integer, at most 99999 (a negative
// count becomes 0). None for a text that is not an integer.
std::optional<std::int32_t> HourMeterFromText(std::string_view text);
inline constexpr std::int32_t kHourMeterMaximum = 99999;

// The cell windows' four-character edit rule: four hexadecimal digits of
// either case set the word; any other four characters are put back to the
// word as it was; a shorter text changes nothing.
struct HexEditResult {
  std::string text;
  std::uint16_t word = 0;
};
HexEditResult ApplyHexEdit(std::string_view text, std::uint16_t word);

// A range address as typed, led by zeros to four characters ("12" is "0012").
std::string RangeAddressText(std::string_view text);
// One line of the EEPROM range file, without its line end: "0010;00FF;".
std::string EepromRangeLine(std::uint16_t address, std::uint16_t value);
