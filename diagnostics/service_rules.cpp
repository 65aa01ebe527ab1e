/*
 * Implements the Qt-free rules the service windows apply: finding the chart point under a cursor,
 * judging accelerator limits, building the logbook and EEPROM range files, and reading hour-meter
 * and hexadecimal cell edits. Apart from VaccLimitFlags::Shown, which updates its own flag byte,
 * each function works only on its arguments and returns a new value.
 */
#include "diagnostics/service_rules.h"

#include <charconv>
#include <cmath>

#include "foundation/numbers.h"

int ChartFindIndex(const std::vector<double>& xs, int first, int last, double x, double axisMinimum,
                   double axisMaximum) {
  // An empty series has no point to find, and the indexing below would be out of range.
  if (xs.empty()) return -1;
  const int top = static_cast<int>(xs.size()) - 1;
  // The bounds are clamped to the series; if they still cross, no point is visible and -1 is
  // returned.
  if (first < 0) first = 0;
  if (last > top) last = top;
  if (first > last) return -1;
  double guess = first;
  // Linear guess from the axis span: first 0, last 10, axis 0 to 100 and x 35 give 3.5, truncated
  // to 3. When the axis has zero width the guess stays at first, which avoids dividing by zero.
  if (axisMaximum != axisMinimum) guess = first + (x - axisMinimum) * (last - first) / (axisMaximum - axisMinimum);
  // A NaN or infinite x makes the guess non-finite, and converting that to int would be undefined,
  // so -1 is returned.
  if (!std::isfinite(guess)) return -1;
  int i = guess < first ? first : (guess > last ? last : static_cast<int>(guess));
  // From the guessed point, walk left while points lie right of x, or right while they lie left of
  // it, never beyond first or last; a point exactly at x stops either walk.
  if (xs[static_cast<std::size_t>(i)] > x) {
    while (i > first && xs[static_cast<std::size_t>(i)] > x) --i;
  } else if (xs[static_cast<std::size_t>(i)] < x) {
    while (i < last && xs[static_cast<std::size_t>(i)] < x) ++i;
  }
  return i;
}

bool VaccRangePlausible(double maximum, double minimum, double maximumMeterScale) {
  // With a maximum meter scale of 200, c is 100: the maximum must lie strictly between 80 and 140
  // and the minimum strictly between 60 and 120.
  const double c = maximumMeterScale / 2;
  return 0.8 * c < maximum && maximum < 1.4 * c && 0.6 * c < minimum && minimum < 1.2 * c;
}

bool VaccLimitFlags::Shown(bool backward, bool minimum) {
  const std::uint8_t bit = backward ? (minimum ? BackwardMinimum : BackwardMaximum)
                                    : (minimum ? ForwardMinimum : ForwardMaximum);
  flags_ |= bit;
  const std::uint8_t both = backward ? (BackwardMinimum | BackwardMaximum) : (ForwardMinimum | ForwardMaximum);
  const std::uint8_t judge = backward ? BackwardToJudge : ForwardToJudge;
  // Worked case after Activate (0x30): forward maximum gives 0x31 and false; forward minimum gives
  // 0x33, both bits and ForwardToJudge are set, so the judge bit is cleared (0x23) and true is
  // returned. Any later forward limit returns false until Activate runs again.
  if ((flags_ & judge) == 0 || (flags_ & both) != both) return false;
  flags_ &= static_cast<std::uint8_t>(~judge);
  return true;
}

std::string LogbookFileText(std::string_view chopperName, std::string_view ctimeText, const LogbookGrid& grid) {
  constexpr std::string_view kLineEnd = "\r\n";
  std::string text(chopperName);
  text += kLineEnd;
  text += kLineEnd;
  std::string_view date = ctimeText;
  // ctime text ends in its own newline; dropping it leaves the CR LF pairs as the only line ends.
  if (!date.empty() && date.back() == '\n') date.remove_suffix(1);
  text += date;
  text += kLineEnd;
  text += kLineEnd;
  text += kLineEnd;
  for (const auto& row : grid) {
    for (const std::string& cell : row) {
      text += cell;
      text += ';';
    }
    text += kLineEnd;
  }
  return text;
}

std::int32_t EepromRangeCount(std::uint16_t start, std::uint16_t end) {
  const std::int32_t n = static_cast<std::int32_t>(end) - static_cast<std::int32_t>(start) + 1;
  // When end lies below start the difference is zero or negative, so one cell is kept: start 0x10,
  // end 0x08 gives 1.
  return n > 0 ? n : 1;
}

std::vector<std::uint16_t> EepromRangeAddresses(std::uint16_t start, std::uint16_t end, bool word) {
  const std::int32_t n = EepromRangeCount(start, end);
  std::vector<std::uint16_t> addresses;
  // Word cells step by two: start 0x10, end 0x13 gives a count of 4 and addresses 0x10 and 0x12.
  for (std::int32_t p = 0; p < n; p += word ? 2 : 1)
    addresses.push_back(static_cast<std::uint16_t>(start + p));
  return addresses;
}

std::optional<std::int32_t> HourMeterFromText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  // std::from_chars rejects a leading plus sign, so it is skipped here; a minus sign is left for
  // from_chars to read.
  if (*begin == '+') ++begin;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // Any unread trailing character rejects the text, as in "12a" or "1 2".
  if (end != text.data() + text.size()) return std::nullopt;
  // A number too long for 64 bits is clamped by its sign rather than rejected:
  // "-99999999999999999999" gives 0, a huge positive one gives 99999.
  if (error == std::errc::result_out_of_range) return *begin == '-' ? 0 : kHourMeterMaximum;
  if (error != std::errc()) return std::nullopt;
  if (value < 0) return 0;
  return value > kHourMeterMaximum ? kHourMeterMaximum : static_cast<std::int32_t>(value);
}

HexEditResult ApplyHexEdit(std::string_view text, std::uint16_t word) {
  // Only a four-character text is judged; any other length is handed back unchanged with the word
  // as it was.
  if (text.size() != 4) return {std::string(text), word};
  if (const std::optional<std::uint16_t> typed = foundation::StrictHex4ToWord(text)) return {std::string(text), *typed};
  // Four characters that are not all hexadecimal are replaced by the current word written as four
  // hexadecimal digits, undoing the edit.
  return {foundation::WordToHex4(word), word};
}

std::string RangeAddressText(std::string_view text) {
  // Longer texts keep their first four characters: "12345" gives "1234".
  if (text.size() >= 4) return std::string(text.substr(0, 4));
  return std::string(4 - text.size(), '0') + std::string(text);
}

std::string EepromRangeLine(std::uint16_t address, std::uint16_t value) {
  return foundation::WordToHex4(address) + ";" + foundation::WordToHex4(value) + ";";
}
