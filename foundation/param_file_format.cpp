/*
 * Shared pieces of the parameter file: the column header chosen by release, the sanitizing and
 * splitting of ";" fields, number reading, the save date line and the default table rows. The
 * writer passes texts through FileField; a reader splits rows with SplitFields and reads numbers
 * with FileNumber. The default-table functions share DefaultTableTotal, so neither the rows nor
 * the total can reach past the words held.
 */
#include "foundation/param_file_format.h"

#include <cstdio>

#include "foundation/text_file.h"
#include "foundation/numbers.h"

std::string_view ParamFileHeader(std::int32_t release) {
  // Every release from 2 upward gets the newest header; any release below 1, negative ones
  // included, gets the oldest.
  if (release >= 2)
    return "[Code;Name;Position;Menu;Value;Scaled Value;Default;CodeOpenCan;Node;NotSaved;Active;Configuration;"
           "NameMenu]";
  if (release == 1) return "[Code;Name;Position;Menu;Value;Scaled Value;CodeOpenCan;Node;NotSaved;Active;NameMenu]";
  return "[Code;Name;Position;Menu;Value;Scaled Value;CodeOpenCan;Node;NotSaved;NameMenu]";
}

std::string FileField(std::string_view text) {
  std::string field(text);
  for (char& c : field)
    if (c == ';' || c == '\r' || c == '\n') c = ' ';
  return field;
}

std::optional<std::int32_t> FileNumber(std::string_view text) {
  // Whatever TextToInt accepts is returned; otherwise an unsigned decimal is read and its 32 bits
  // are kept, so "4294967295" gives -1 and "-5" fails the min of 0.
  if (const auto value = TextToInt(text)) return value;
  constexpr foundation::NumberRules kUnsignedDecimal{0, 0xFFFFFFFF, true, true, false, false, false, false, 0};
  const auto value = foundation::ParseNumber(text, kUnsignedDecimal);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::vector<std::string_view> SplitFields(std::string_view row) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t separator = row.find(';', start);
    // The text after the last ";" is always a field: "" gives one empty field and "a;" gives "a"
    // and "".
    if (separator == std::string_view::npos) {
      fields.push_back(row.substr(start));
      return fields;
    }
    fields.push_back(row.substr(start, separator - start));
    start = separator + 1;
  }
}

std::string SaveDateText(const std::tm& local) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A weekday or month out of range falls back to index 0 rather than reading outside the arrays.
  const int day = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
  const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char text[64];
  // "%2d" pads the day with a blank, so a four-digit year gives 24 characters and the line feed.
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d\n", kDays[day], kMonths[month], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

bool DefaultTableComplete(const DefaultTableData& table) {
  std::uint32_t sum = 0;
  for (std::uint16_t count : table.Counts) sum += count;
  // Summed in 32 bits, so four counts of 65535 cannot wrap.
  return table.Words.size() >= sum;
}

std::uint16_t DefaultTableTotal(const DefaultTableData& table) {
  std::uint32_t total = 0;
  for (std::uint16_t count : table.Counts) total += count;
  if (total > table.Words.size()) total = static_cast<std::uint32_t>(table.Words.size());
  return static_cast<std::uint16_t>(total);
}

std::vector<std::string> DefaultTableRows(const DefaultTableData& table, std::string_view wordSuffix) {
  std::array<std::uint32_t, 4> ends{};
  std::uint32_t sum = 0;
  // ends holds running sums: counts {2,0,3,1} give ends {2,2,5,6}.
  for (std::size_t s = 0; s < 4; ++s) ends[s] = sum += table.Counts[s];
  const std::uint16_t total = DefaultTableTotal(table);
  std::vector<std::string> rows;
  rows.reserve(total + 5u);
  rows.emplace_back(kDefaultSectionNames[0]);
  std::size_t section = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    while (section < 3 && i >= ends[section]) rows.emplace_back(kDefaultSectionNames[++section]);
    rows.push_back("0x" + foundation::WordToHex4(table.Words[i]) + std::string(wordSuffix));
  }
  return rows;
}
