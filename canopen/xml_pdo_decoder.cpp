/*
 * Turns PDO description text into a grid of string rows and decodes signal values from CAN frames
 * using those rows. A pugixml tree walker visits elements in document order. The last VAL-NAME and
 * VAL-VALUE seen become the current PDO, and they are copied into each row that a VAR-NAME starts;
 * the attribute elements after it fill that latest row. For decoding, FramePayload packs a frame
 * into 64 bits, RowMatches picks rows by identifier, and DecodeSignal extracts the bits that a
 * row's start, length and type fields name, each field parsed by FieldNumber.
 */
#include "canopen/xml_pdo_decoder.h"

#include <pugixml.hpp>

#include "canopen/xml_project.h"
#include "foundation/bounded_file.h"

namespace xmldecoder {

namespace {
// Grid column of VAR-NAME in the tag list below; the two columns before it hold the PDO name and
// id.
constexpr int kVarName = 2;

// The index found is the grid column and follows the order of Titles(); any other tag, such as
// VAL-STATUS or VAR-DEFVALUE, gives -1 and is skipped by the walker.
int ColumnOf(std::string_view tag) {
  static constexpr std::array<std::string_view, kColumns> kTags{
      "VAL-NAME",     "VAL-VALUE", "VAR-NAME",  "VAR-UNIT",   "VAR-STARTBIT", "VAR-BITLENGTH",
      "VAR-TYPE",     "VAR-SCALE", "VAR-OFFSET", "VAR-MINVAL", "VAR-MAXVAL"};
  for (int i = 0; i < kColumns; ++i)
    if (kTags[static_cast<std::size_t>(i)] == tag) return i;
  return -1;
}

struct Walker : pugi::xml_tree_walker {
  SignalTable table;
  std::string pdoName, pdoId;
  // Set before the row limit is checked, so a text that reaches the limit still counts as a signal
  // table.
  bool sawName = false;
  bool for_each(pugi::xml_node& node) override {
    if (node.type() != pugi::node_element) return true;
    const int column = ColumnOf(node.name());
    if (column < 0) return true;
    // The grids show the program's 8-bit texts, as the project reader gives them.
    const std::string value = xmlproject::Utf8ToLatin1(node.child_value());
    if (column == 0) {
      pdoName = value;
    } else if (column == 1) {
      pdoId = value;
    } else if (column == kVarName) {
      sawName = true;
      // Returning false ends the traversal, so the table keeps the first 4096 signals and ignores
      // everything after.
      if (table.rows.size() >= kMaxRows) return false;
      SignalRow row;
      row[0] = pdoName;
      row[1] = pdoId;
      row[2] = value;
      table.rows.push_back(std::move(row));
    } else if (!table.rows.empty()) {
      // Attributes after a VAR-NAME belong to that signal.
      table.rows.back()[static_cast<std::size_t>(column)] = value;
    }
    return true;
  }
};
}  // namespace

const std::array<std::string_view, kColumns>& Titles() {
  static constexpr std::array<std::string_view, kColumns> kTitles{
      "     Pdo Name", "Pdo Id", "Variable", "Unit", "StartBit", "Lenght", "Type", "Scale", "Offset", "Min", "Max"};
  return kTitles;
}

std::optional<SignalTable> ScanSignals(std::string_view text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto)) return std::nullopt;
  Walker walker;
  doc.traverse(walker);
  if (!walker.sawName) return std::nullopt;
  return std::move(walker.table);
}

std::optional<SignalTable> LoadSignals(const std::filesystem::path& file) {
  std::string text;
  if (foundation::ReadBoundedFile(file, kMaxFileBytes, text) != foundation::FileReadResult::kOk) return std::nullopt;
  return ScanSignals(text);
}

// Trims blanks and tabs, takes an optional "0x" or "$" prefix, and accepts no sign. For example,
// "0x1A" gives 26, "$ff" gives 255, and "-1", "$" or "0x" give none.
std::optional<std::int64_t> FieldNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
    // Checking after each digit keeps v within int64 (at most 0xFFFFFFFF*16+15), so results lie in
    // 0..4294967295.
    if (v > 0xFFFFFFFFLL) return std::nullopt;
  }
  return v;
}

// Byte i lands at bits 8i; for example, data {0x34, 0x12} with length 2 gives 0x1234. A length
// above 8 reads only 8 bytes.
std::uint64_t FramePayload(const CanFrame& frame) {
  std::uint64_t payload = 0;
  const int length = frame.length > 8 ? 8 : frame.length;
  for (int i = 0; i < length; ++i) payload |= static_cast<std::uint64_t>(frame.data[i]) << (8 * i);
  return payload;
}

// The comparison is numeric, so an id written "0x181" or "385" both match 0x181. An empty or
// non-numeric id never matches.
bool RowMatches(const SignalRow& row, std::uint32_t identifier) {
  const auto id = FieldNumber(row[1]);
  return id && *id == identifier;
}

std::int64_t DecodeSignal(const SignalRow& row, std::uint64_t payload) {
  const auto start = FieldNumber(row[4]);
  const auto length = FieldNumber(row[5]);
  const auto type = FieldNumber(row[6]);
  if (!start || !length || !type) return 0;
  std::int64_t s = *start;
  // Start bits from 32 up are brought down by 32, matching the project writer, which numbers the
  // first mapped bit 32. For example, start 0x28 with length 8 reads payload bits 8..15.
  if (s >= 32) s -= 32;
  const std::int64_t len = *length;
  if (len < 1 || len > 32 || s + len > 64) return 0;
  const std::uint64_t mask = (std::uint64_t{1} << len) - 1;
  std::int64_t v = static_cast<std::int64_t>((payload >> s) & mask);
  const bool isSigned = (static_cast<std::uint64_t>(*type) >> 31) & 1;
  // Sign extension: with len 8 and raw 0xFF, the value becomes 255-256 = -1.
  if (isSigned && ((v >> (len - 1)) & 1)) v -= std::int64_t{1} << len;
  return v;
}

}  // namespace xmldecoder
