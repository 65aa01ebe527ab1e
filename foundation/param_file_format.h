#pragma once
// What the parameter file's writer and reader share: the column headers by
// release, the field and number rules, the date text and the rows of the
// default table. Qt-free.

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The release the writer writes.
inline constexpr std::int32_t kParamFileRelease = 2;

// The column header a file of `release` carries.
std::string_view ParamFileHeader(std::int32_t release);

// A text as it may stand in a ";" row: ";", CR and LF become a blank, so a
// name or comment can never split a row or its fields.
std::string FileField(std::string_view text);

// The file conversion, which also takes back the unsigned decimals the
// writer writes (0..4294967295), keeping their 32 bits.
std::optional<std::int32_t> FileNumber(std::string_view text);

// The fields of a ";" row: the texts between the ";"s and the text after the
// last one.
std::vector<std::string_view> SplitFields(std::string_view row);

// The 24-character local date text ("Mon Dec 14 09:05:03 2026") and its line
// feed.
std::string SaveDateText(const std::tm& local);

// The default table as the writer and the cache keep it: the word counts of
// "Par4", "Par2", "ParW" and "ParP2", the total and the words.
struct DefaultTableData {
  std::array<std::uint16_t, 4> Counts{};
  std::uint16_t TotalWords = 0;
  std::vector<std::uint16_t> Words;
};
inline constexpr std::array<const char*, 4> kDefaultSectionNames = {"Par4", "Par2", "ParW", "ParP2"};

// The rows of a default table: "Par4", then each word as "0x" with four
// upper-case hexadecimal digits and `wordSuffix`, with the name of each
// section where its words begin (an empty section's name directly before the
// next; names after the last word left out). The total is the sum of the
// counts, clamped to the words held.
std::vector<std::string> DefaultTableRows(const DefaultTableData& table, std::string_view wordSuffix);
// True when the words fill the four sections: a table with fewer words than
// its sections hold is not written (and not read back).
bool DefaultTableComplete(const DefaultTableData& table);
// The total the rows above use.
std::uint16_t DefaultTableTotal(const DefaultTableData& table);
