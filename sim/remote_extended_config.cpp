/*
 * Turns the key/value lines of [remote_extended] into a RemoteExtendedSim, one key per call to
 * ReadRemoteExtendedKey. That function routes param.* keys to ReadExtDescription and alarm.* keys
 * to ReadExtAlarm, and handles the flag keys itself. Both row readers take their leading numbers
 * through ExtNumbers, which checks each number against its own maximum and hands back the text
 * that follows. Every reader returns an error text or "" and leaves `into` unchanged on error.
 * CheckRemoteExtended runs once after the last key, because alarm_table and the alarm rows may
 * come in either order.
 */
#include "sim/remote_extended_config.h"

#include <cstdint>
#include <optional>
#include <sstream>

#include "foundation/numbers.h"

namespace sim {

namespace {

// Decimal, or hexadecimal after "0x" (a leading zero does not mean octal).
std::optional<std::uint32_t> ExtNumber(const std::string& text) {
  constexpr foundation::NumberRules kRules{0, 0xFFFFFFFF, false, false, true, false, false, false, 0};
  // An unparsable word gives nullopt, and callers apply their own upper limits to the 32-bit
  // result.
  const std::optional<std::int64_t> v = foundation::ParseNumber(text, kRules);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// The first `count` words of `value` as numbers of at most `max`; the rest
// of the row (after the blanks behind them) in *rest.
bool ExtNumbers(const std::string& value, std::size_t count, const std::vector<std::uint32_t>& max,
                std::vector<std::uint32_t>& out, std::string* rest) {
  // Example: value "5 0x10 7 1 3 MAIN PUMP" with count 5 gives out {5, 16, 7, 1, 3} and *rest
  // "MAIN PUMP". Each word is checked against max at its own position, so `out` must start empty
  // for the indices to line up.
  std::istringstream in(value);
  std::string word;
  while (out.size() < count && in >> word) {
    const auto n = ExtNumber(word);
    if (!n || *n > max[out.size()]) return false;
    out.push_back(*n);
  }
  if (out.size() < count) return false;
  std::string tail;
  std::getline(in, tail);
  // Only leading spaces are stripped and trailing blanks stay; with nothing left, the rest is
  // empty.
  const std::size_t first = tail.find_first_not_of(' ');
  if (rest) *rest = first == std::string::npos ? std::string() : tail.substr(first);
  return true;
}

std::string ReadExtDescription(const std::string& key, const std::string& value, RemoteExtendedSim& into) {
  // The row sits between "param." (6 characters) and the next dot, so "param.12.3" gives row 12
  // and menu 3. Without a second dot the menu is missing and the key is rejected.
  const std::size_t dot = key.find('.', 6);
  const auto row = ExtNumber(key.substr(6, dot == std::string::npos ? std::string::npos : dot - 6));
  const auto menu = dot == std::string::npos ? std::nullopt : ExtNumber(key.substr(dot + 1));
  if (!row || !menu || *row > 255 || *menu > 255) return "param.ROW.MENU with ROW and MENU 0-255";
  std::vector<std::uint32_t> n;
  std::string rest;
  // MAX, MIN and DEFAULT are taken as whole 16-bit values, and FLAGS is limited to its two defined
  // bits.
  if (!ExtNumbers(value, 5, {0xFFFF, 0xFFFF, 0xFFFF, 3, 0xFFFF}, n, &rest))
    return "param.ROW.MENU = INDEX MAX MIN FLAGS DEFAULT [CODE ...] (16-bit values, flags 0-3)";
  RemoteExtendedSim::Description d;
  d.objectIndex = static_cast<std::uint16_t>(n[0]);
  d.max = static_cast<std::uint16_t>(n[1]);
  d.min = static_cast<std::uint16_t>(n[2]);
  d.flags = static_cast<std::uint8_t>(n[3]);
  d.defaultValue = static_cast<std::uint16_t>(n[4]);
  std::istringstream codes(rest);
  std::string word;
  // Every word after the five numbers is a value code; one bad code rejects the whole row before
  // anything is stored.
  while (codes >> word) {
    const auto code = ExtNumber(word);
    if (!code || *code > 255) return "value codes are 0-255";
    d.valueCodes.push_back(static_cast<std::uint8_t>(*code));
  }
  // A repeated param.ROW.MENU replaces the earlier description.
  into.descriptions[{static_cast<std::uint8_t>(*row), static_cast<std::uint8_t>(*menu)}] = std::move(d);
  return "";
}

std::string ReadExtAlarm(const std::string& key, const std::string& value, RemoteExtendedSim& into) {
  const auto entry = ExtNumber(key.substr(6));
  // Comparing N with the number of entries so far forces the order 0, 1, 2 ..., so a skipped or
  // repeated entry is rejected.
  if (!entry || *entry != into.alarms.size()) return "alarm.N: entries go 0, 1, 2 ... without gaps";
  std::vector<std::uint32_t> n;
  std::string text;
  if (!ExtNumbers(value, 5, {0xFFFF, 0xFFFF, 255, 255, 255}, n, &text))
    return "alarm.N = MAKER OPEN TQD FLASH FLAGS [TEXT]";
  // The text may contain spaces, because it is the whole rest of the row.
  if (text.size() > 17) return "an alarm text has at most 17 characters";
  RemoteExtendedSim::Alarm a;
  a.makerCode = static_cast<std::uint16_t>(n[0]);
  a.openCode = static_cast<std::uint16_t>(n[1]);
  a.tqdCode = static_cast<std::uint8_t>(n[2]);
  a.flashCode = static_cast<std::uint8_t>(n[3]);
  a.flags = static_cast<std::uint8_t>(n[4]);
  a.text = text;
  into.alarms.push_back(std::move(a));
  return "";
}

}  // namespace

std::string ReadRemoteExtendedKey(const std::string& key, const std::string& value, RemoteExtendedSim& into) {
  // rfind at position 0 is a prefix test. alarm_table and alarm_count have no dot after "alarm",
  // so the alarm. prefix never catches them.
  if (key.rfind("param.", 0) == 0) return ReadExtDescription(key, value, into);
  if (key.rfind("alarm.", 0) == 0) return ReadExtAlarm(key, value, into);
  if (key == "not_served") {
    if (value != "yes" && value != "no") return "not_served is yes or no";
    into.notServed = value == "yes";
    return "";
  }
  if (key == "alarm_table") {
    if (value == "none") into.table = RemoteExtendedSim::Table::None;
    else if (value == "older") into.table = RemoteExtendedSim::Table::Older;
    else if (value == "newer") into.table = RemoteExtendedSim::Table::Newer;
    else return "alarm_table is none, older or newer";
    return "";
  }
  if (key == "alarm_count") {
    const auto count = ExtNumber(value);
    if (!count || *count > 0xFFFF) return "alarm_count is 0-65535";
    into.announcedCount = static_cast<std::uint16_t>(*count);
    return "";
  }
  return "unknown key " + key;
}

std::string CheckRemoteExtended(const RemoteExtendedSim& sim) {
  // Older tables end at 255; newer ones, and None, end at 0xFFFF. An entry whose maker code equals
  // that value would read as the end value that follows the entries.
  const std::uint32_t end = sim.table == RemoteExtendedSim::Table::Older ? 255 : 0xFFFF;
  for (const RemoteExtendedSim::Alarm& a : sim.alarms) {
    if (sim.table == RemoteExtendedSim::Table::Older && a.makerCode > 255) return "older tables have maker codes 0-255";
    if (a.makerCode == end) return "a maker code equals the table's end value";
  }
  return "";
}

}  // namespace sim
