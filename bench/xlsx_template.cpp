/*
 * Fills a copy of an xlsx template with blocks of tab-separated text, and leaves every other part
 * of the archive exactly as it is stored. FillXlsxTemplate drives the work. It checks the
 * archive's size and entry count, then reads the workbook, its relationships and its content
 * types. It maps each block's worksheet number to a part and turns the blocks into cells per row
 * with CellsOfBlock. Each written worksheet is parsed, filled by WriteCells, given its tab
 * selection by SelectA1 and saved into a map of changed parts. The workbook is then marked for
 * full recalculation and any calculation chain is dropped. Finally the archive is copied entry by
 * entry, taking the changed text where the map has it and the stored compressed data otherwise.
 */
#include "bench/xlsx_template.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <optional>
#include <string_view>
#include <system_error>

namespace bench {

namespace {

// Sheet bounds: column XFD is 16384 and the last row is 1048576; ParseCellRef, CellsOfBlock and
// the formula shifting reject anything beyond them.
constexpr int kMaxColumn = 16384;
constexpr int kMaxRow = 1048576;

// Unicode of the cp1252 bytes 0x80-0x9F (undefined ones keep their value).
constexpr char16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// XML parts are UTF-8; the program's texts are cp1252.
std::string Utf8OfCp1252(const std::string& text) {
  std::string out;
  for (unsigned char byte : text) {
    // Each byte maps to one code point: 0x80-0x9F go through the table and every other byte keeps
    // its value, so no code reaches 0x10000 and at most three UTF-8 bytes are written per byte;
    // for example 0xE9 is below 0x800 and becomes 0xC3 0xA9.
    const char32_t code = byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// A field that reads as a number, with "." or "," as the decimal separator.
std::optional<std::string> NumberText(const std::string& field) {
  // Only digits, signs, separators and exponent letters may appear, and strtod must then consume
  // the whole text without a range error or an infinite result. "1,5" is written as the number
  // "1.5", while "1.234,5" turns into "1.234.5", stops strtod early and stays text, as do "1e999"
  // and a lone "-".
  if (field.empty() || field.find_first_not_of("0123456789+-.,eE") != std::string::npos) return std::nullopt;
  std::string text = field;
  std::replace(text.begin(), text.end(), ',', '.');
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return text;
}

// Deleter for a zip handle that is still owned: zip_discard closes it without writing, so a source
// or an unfinished target is dropped on any early return.
struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z != nullptr) zip_discard(z);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Reads whole parts of the opened template, refusing any part whose recorded uncompressed size
// exceeds limits.partBytes before memory is allocated for it.
struct Archive {
  zip_t* zip = nullptr;
  XlsxLimits limits;

  // The part `name`, read whole after its size was checked.
  XlsxResult Read(const std::string& name, std::string& out) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip, name.c_str(), 0, &st) != 0) return {XlsxFault::NotATemplate, name};
    // A part whose size is not recorded counts as too large, since its size cannot be checked.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > limits.partBytes) return {XlsxFault::TooLarge, name};
    zip_file_t* file = zip_fopen_index(zip, st.index, 0);
    if (file == nullptr) return {XlsxFault::NotATemplate, name};
    out.assign(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = out.empty() ? 0 : zip_fread(file, out.data(), out.size());
    zip_fclose(file);
    // A short read, including a failed zip_fread returning -1, makes the part unreadable; an empty
    // part skips the read and compares 0 with 0.
    if (got != static_cast<zip_int64_t>(out.size())) return {XlsxFault::NotATemplate, name};
    return {};
  }
};

// parse_declaration keeps the part's own XML declaration as a node, so Save writes it back; a
// malformed part yields NotATemplate with the given name.
XlsxResult Parse(const std::string& bytes, pugi::xml_document& doc, const std::string& name) {
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration))
    return {XlsxFault::NotATemplate, name};
  return {};
}

std::string Save(const pugi::xml_document& doc) {
  struct Writer : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  } writer;
  // format_raw adds no indentation, and format_no_declaration stops pugixml from adding a
  // declaration of its own next to the kept one.
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.out;
}

// The element name without its namespace prefix, e.g. "Override" for "x:Override"; a name with no
// colon is returned whole.
std::string LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// The attribute that ends in ":id" (the relationship id, whatever its prefix).
std::string RelationshipId(const pugi::xml_node& sheet) {
  // Requiring size > 3 means something must precede ":id", so neither "id" nor ":id" alone
  // matches; the first match in attribute order wins, and an empty string means none was found.
  for (auto a : sheet.attributes()) {
    const std::string name = a.name();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ":id") == 0) return a.value();
  }
  return {};
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Turns a relationship target or a content-type PartName into an archive entry name: a leading
// slash marks a path from the archive root and is only stripped, and anything else is taken
// relative to the xl folder.
std::string PartOfTarget(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string path = "xl/" + target;
  // "xl/../x" forms are rare; resolve the one level they use.
  while (true) {
    const std::size_t up = path.find("/../");
    if (up == std::string::npos) break;
    // For "../customXml/item1.xml" the path is "xl/../customXml/item1.xml": "/../" is found at 2,
    // no slash precedes it, so the first six characters go and "customXml/item1.xml" remains.
    const std::size_t before = path.rfind('/', up - 1);
    path.erase(before == std::string::npos ? 0 : before + 1, up + 4 - (before == std::string::npos ? 0 : before + 1));
  }
  return path;
}

// One field of a block: column is 1-based and value is the cp1252 text as given.
struct Cell {
  int column;
  std::string value;  // empty: the cell is emptied
};

// Writes `cells` (by row) into a worksheet, keeping rows and cells in order.
XlsxResult WriteCells(pugi::xml_document& sheet, const std::map<int, std::vector<Cell>>& rows, const std::string& name) {
  // A new row or cell goes right after the last existing one with a smaller number, which keeps
  // rows and cells ascending as long as the template's already are.
  pugi::xml_node data = sheet.document_element().child("sheetData");
  if (!data) return {XlsxFault::NotATemplate, name};
  // Validate the template's own references first.
  for (pugi::xml_node row : data.children("row")) {
    const int r = row.attribute("r").as_int(0);
    if (r < 1 || r > kMaxRow) return {XlsxFault::BadCell, name};
    for (pugi::xml_node c : row.children("c")) {
      const auto ref = ParseCellRef(c.attribute("r").value());
      if (!ref || ref->second != r) return {XlsxFault::BadCell, name};
    }
  }
  // Shared formulas whose defining cell a paste may replace.
  struct Shared {
    std::string text;
    int column = 0, row = 0;
  };
  // Keyed by si; only a cell whose f carries ref defines a group, and its formula text and
  // position are kept because that cell may be overwritten before the definition is needed again.
  std::map<std::string, Shared> shared;
  for (pugi::xml_node row : data.children("row")) {
    for (pugi::xml_node c : row.children("c")) {
      const pugi::xml_node f = c.child("f");
      if (std::string_view(f.attribute("t").value()) == "shared" && f.attribute("ref")) {
        const auto at = ParseCellRef(c.attribute("r").value());
        shared[f.attribute("si").value()] = {f.text().get(), at->first, at->second};
      }
    }
  }
  for (const auto& [r, cells] : rows) {
    pugi::xml_node row;
    pugi::xml_node after;
    // Scans every row: row is the one numbered r if present, and after is the last one numbered
    // below r, so a new row goes right after it, or first when none is lower.
    for (pugi::xml_node n : data.children("row")) {
      const int at = n.attribute("r").as_int();
      if (at == r) row = n;
      if (at < r) after = n;
    }
    if (!row) {
      row = after ? data.insert_child_after("row", after) : data.prepend_child("row");
      row.append_attribute("r") = r;
    }
    // spans is an optional hint of the row's column range; dropping it spares recomputing it after
    // cells are added or removed.
    row.remove_attribute("spans");
    for (const Cell& cell : cells) {
      const std::string ref = CellRef(cell.column, r);
      pugi::xml_node c;
      pugi::xml_node before;
      // The same search by column within the row; every r here was validated above or written by
      // CellRef, so the dereference holds.
      for (pugi::xml_node n : row.children("c")) {
        const int column = ParseCellRef(n.attribute("r").value())->first;
        if (column == cell.column) c = n;
        if (column < cell.column) before = n;
      }
      if (!c) {
        // An empty value for a cell that does not exist needs nothing written.
        if (cell.value.empty()) continue;
        c = before ? row.insert_child_after("c", before) : row.prepend_child("c");
        c.append_attribute("r") = ref.c_str();
      }
      // As a paste: the written value replaces formula and cached value.
      while (c.first_child()) c.remove_child(c.first_child());
      // With children and type gone, the cell keeps only r and any style s, whatever formula,
      // value or inline string it had.
      c.remove_attribute("t");
      if (cell.value.empty()) {
        // An emptied cell with a style stays as an empty styled cell so its formatting survives;
        // one without a style is removed.
        if (!c.attribute("s")) row.remove_child(c);
        continue;
      }
      if (const auto number = NumberText(cell.value)) {
        c.append_child("v").text() = number->c_str();
      } else {
        // Text goes in as an inline string, so the shared strings part stays untouched;
        // xml:space="preserve" keeps leading and trailing blanks.
        c.append_attribute("t") = "inlineStr";
        pugi::xml_node t = c.append_child("is").append_child("t");
        t.append_attribute("xml:space") = "preserve";
        t.text() = Utf8OfCp1252(cell.value).c_str();
      }
    }
  }
  // A shared formula whose defining cell was written over is defined again
  // in the first cell still sharing it, moved there, so the others keep it.
  for (const auto& [index, definition] : shared) {
    pugi::xml_node master;
    int top = kMaxRow, left = kMaxColumn, bottom = 0, right = 0;
    bool kept = false;
    for (pugi::xml_node row : data.children("row")) {
      for (pugi::xml_node c : row.children("c")) {
        pugi::xml_node f = c.child("f");
        if (std::string_view(f.attribute("t").value()) != "shared" || index != f.attribute("si").value()) continue;
        if (f.attribute("ref")) kept = true;
        const auto at = ParseCellRef(c.attribute("r").value());
        if (!master) master = c;
        top = std::min(top, at->second);
        bottom = std::max(bottom, at->second);
        left = std::min(left, at->first);
        right = std::max(right, at->first);
      }
    }
    if (kept || !master) continue;
    const auto at = ParseCellRef(master.attribute("r").value());
    pugi::xml_node f = master.child("f");
    f.text() = ShiftFormula(definition.text, at->second - definition.row, at->first - definition.column).c_str();
    f.append_attribute("ref") = (CellRef(left, top) + ":" + CellRef(right, bottom)).c_str();
  }
  // Every formula is computed again when the workbook opens.
  for (pugi::xml_node row : data.children("row")) {
    for (pugi::xml_node c : row.children("c")) {
      if (!c.child("f")) continue;
      c.remove_child("v");
      const std::string type = c.attribute("t").value();
      if (type == "str" || type == "b" || type == "e" || type == "n") c.remove_attribute("t");
    }
  }
  return {};
}

// The active sheet gets tabSelected and an A1 selection; any other written sheet only has
// tabSelected removed from its views.
void SelectA1(pugi::xml_document& sheet, bool active) {
  pugi::xml_node root = sheet.document_element();
  pugi::xml_node views = root.child("sheetViews");
  if (!views) {
    if (!active) return;
    // A new sheetViews goes after dimension, else after sheetPr, else first, following a
    // worksheet's element order; an inactive sheet without views is left alone.
    pugi::xml_node anchor = root.child("sheetPr") ? root.child("sheetPr") : pugi::xml_node();
    if (root.child("dimension")) anchor = root.child("dimension");
    views = anchor ? root.insert_child_after("sheetViews", anchor) : root.prepend_child("sheetViews");
    views.append_child("sheetView").append_attribute("workbookViewId") = 0;
  }
  for (pugi::xml_node view : views.children("sheetView")) {
    view.remove_attribute("tabSelected");
    if (!active) continue;
    view.append_attribute("tabSelected") = 1;
    while (view.child("selection")) view.remove_child("selection");
    if (view.child("pane")) continue;  // a split view keeps its panes' selections
    pugi::xml_node selection = view.append_child("selection");
    selection.append_attribute("activeCell") = "A1";
    selection.append_attribute("sqref") = "A1";
  }
}

// Splits a block into cells by row: from origin B4, "1\t2\nx" gives B4 "1", C4 "2" and B5 "x". A
// trailing tab or a final line feed adds no field or row, and an empty line adds no cells but
// still advances the row. A field that would land past XFD or row 1048576 sets fault to BadCell
// and returns an empty map.
std::map<int, std::vector<Cell>> CellsOfBlock(const XlsxBlock& block, std::pair<int, int> origin, XlsxResult& fault) {
  std::map<int, std::vector<Cell>> rows;
  int r = origin.second;
  std::size_t at = 0;
  while (at < block.text.size()) {
    std::size_t end = block.text.find('\n', at);
    if (end == std::string::npos) end = block.text.size();
    const std::string line = block.text.substr(at, end - at);
    at = end + 1;
    int column = origin.first;
    std::size_t from = 0;
    while (from < line.size()) {
      std::size_t tab = line.find('\t', from);
      if (tab == std::string::npos) tab = line.size();
      if (column > kMaxColumn || r > kMaxRow) {
        fault = {XlsxFault::BadCell, block.cell};
        return {};
      }
      rows[r].push_back({column, line.substr(from, tab - from)});
      ++column;
      from = tab + 1;
    }
    ++r;
  }
  for (auto& [row, cells] : rows) {
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.column < b.column; });
  }
  return rows;
}

}  // namespace

// Accepts at most three uppercase letters followed by one to seven digits with no leading zero;
// lowercase or "$" fails. "AB12" gives 1*26+2=28 and row 12, and "XFD" gives 24*676+6*26+4=16384,
// the last allowed column.
std::optional<std::pair<int, int>> ParseCellRef(const std::string& ref) {
  std::size_t i = 0;
  int column = 0;
  while (i < ref.size() && std::isupper(static_cast<unsigned char>(ref[i])) && i < 3) {
    column = column * 26 + (ref[i] - 'A' + 1);
    ++i;
  }
  // i == ref.size() means there are no digits, and the seven-digit cap keeps the int row from
  // overflowing.
  if (i == 0 || i == ref.size() || ref.size() - i > 7 || ref[i] == '0') return std::nullopt;
  int row = 0;
  for (; i < ref.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return std::nullopt;
    row = row * 10 + (ref[i] - '0');
  }
  if (column > kMaxColumn || row < 1 || row > kMaxRow) return std::nullopt;
  return std::make_pair(column, row);
}

// Bijective base-26: for column 28, (28-1)%26=1 gives B and (28-1)/26=1 leaves A, so CellRef(28,
// 3) is "AB3"; a column of 0 or less gives no letters.
std::string CellRef(int column, int row) {
  std::string letters;
  for (int c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

namespace {

// '.' and '$' count as identifier characters so that "$A$1" or a decimal like "1.5" is read as one
// token.
bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; }

// Column letters ("AB", "$AB") moved by `by`: the new text, or none when off the sheet.
std::optional<std::string> ShiftColumn(const std::string& part, int by) {
  // Letters may be lower case here, and a "$" part keeps its column. "B" moved by 2 is column 4,
  // CellRef(4, 1) is "D1", and dropping the trailing "1" leaves "D"; "A" moved by -1 gives 0 and
  // so none.
  const bool fixed = part[0] == '$';
  int column = 0;
  for (std::size_t i = fixed ? 1 : 0; i < part.size(); ++i)
    column = column * 26 + (std::toupper(static_cast<unsigned char>(part[i])) - 'A' + 1);
  if (!fixed) column += by;
  if (column < 1 || column > kMaxColumn) return std::nullopt;
  const std::string letters = CellRef(column, 1);
  return (fixed ? "$" : "") + letters.substr(0, letters.size() - 1);
}

// RowPart admits at most seven digits, so stoll cannot overflow; "$5" stays 5 whatever by is.
std::optional<std::string> ShiftRow(const std::string& part, int by) {
  const bool fixed = part[0] == '$';
  long long row = std::stoll(part.substr(fixed ? 1 : 0));
  if (!fixed) row += by;
  if (row < 1 || row > kMaxRow) return std::nullopt;
  return (fixed ? "$" : "") + std::to_string(row);
}

// At least one character must follow from, so "" or a lone "$" is neither a column nor a row part.
bool AllOf(const std::string& text, std::size_t from, bool letters) {
  if (from >= text.size()) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (letters ? !std::isalpha(c) : !std::isdigit(c)) return false;
  }
  return true;
}

// "$?letters" of 1-3 letters / "$?digits" of 1-7 digits.
bool ColumnPart(const std::string& t) {
  const std::size_t from = !t.empty() && t[0] == '$' ? 1 : 0;
  return t.size() - from <= 3 && AllOf(t, from, true);
}
bool RowPart(const std::string& t) {
  const std::size_t from = !t.empty() && t[0] == '$' ? 1 : 0;
  return t.size() - from <= 7 && AllOf(t, from, false);
}

// A cell reference ("A1", "$A$1") split into its column and row parts.
std::optional<std::pair<std::string, std::string>> SplitCell(const std::string& t) {
  std::size_t i = t.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(t[i - 1]))) --i;
  if (i == t.size() || i == 0) return std::nullopt;
  std::string column = t.substr(0, i), row = t.substr(i);
  if (column.size() > 1 && column.back() == '$') {
    column.pop_back();
    row = "$" + row;
  }
  if (!ColumnPart(column) || !RowPart(row)) return std::nullopt;
  return std::make_pair(column, row);
}

}  // namespace

// Example: "A1+$B2*Sheet2!C$3" moved by 1 row and 1 column becomes "B2+$B3*Sheet2!D$3"; "Sheet2"
// is kept because "!" follows it.
std::string ShiftFormula(const std::string& formula, int rows, int columns) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = formula.size();
  // Copies from the opening quote through the matching closing one, keeping a doubled quote as
  // part of the text; a quote left open copies the rest of the formula.
  auto quoted = [&](char q) {  // copies a quoted text, doubled quotes inside
    out += formula[i++];
    while (i < n) {
      out += formula[i];
      if (formula[i++] == q) {
        if (i < n && formula[i] == q) out += formula[i++];
        else break;
      }
    }
  };
  while (i < n) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      quoted(c);
      continue;
    }
    // Copied up to and including the next ']', or to the end of the formula when there is none.
    if (c == '[') {  // structured references stay as they are
      const std::size_t end = formula.find(']', i);
      const std::size_t stop = end == std::string::npos ? n : end + 1;
      out.append(formula, i, stop - i);
      i = stop;
      continue;
    }
    if (!IdentifierChar(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && IdentifierChar(formula[end])) ++end;
    const std::string token = formula.substr(i, end - i);
    const char next = end < n ? formula[end] : '\0';
    i = end;
    // Checked before SplitCell because a name such as "LOG10" splits into "LOG" and "10" and would
    // otherwise be shifted as a cell.
    if (next == '(' || next == '!') {  // a function or a sheet name
      out += token;
      continue;
    }
    if (const auto cell = SplitCell(token)) {
      const auto column = ShiftColumn(cell->first, columns);
      const auto row = ShiftRow(cell->second, rows);
      out += column && row ? *column + *row : "#REF!";
      continue;
    }
    // Whole columns ("A:C") and whole rows ("2:5").
    std::size_t after = end + 1;
    while (next == ':' && after < n && IdentifierChar(formula[after])) ++after;
    // The next token is read as the range's other end only when ':' follows; otherwise other is
    // empty, neither test holds, and a lone "5" or "SUM" passes through. "A:C" moved by 2 columns
    // becomes "C:E", and "2:5" moved by 3 rows becomes "5:8".
    const std::string other = next == ':' ? formula.substr(end + 1, after - end - 1) : std::string();
    const bool columnsRange = ColumnPart(token) && ColumnPart(other);
    const bool rowsRange = RowPart(token) && RowPart(other);
    if (columnsRange || rowsRange) {
      const auto a = columnsRange ? ShiftColumn(token, columns) : ShiftRow(token, rows);
      const auto b = columnsRange ? ShiftColumn(other, columns) : ShiftRow(other, rows);
      out += a && b ? *a + ":" + *b : "#REF!";
      i = after;
      continue;
    }
    out += token;
  }
  return out;
}

// Lists the folder once. An unreadable folder ends the iteration at once and yields none, and a
// matching entry that is not a regular file is skipped. Among several names equal but for case,
// the first one listed wins.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  const std::string wanted = lower(name);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (lower(entry.path().filename().string()) == wanted && entry.is_regular_file(ec)) return entry.path();
  }
  return std::nullopt;
}

XlsxResult FillXlsxTemplate(const std::filesystem::path& templatePath, const std::filesystem::path& target,
                            const std::vector<XlsxBlock>& blocks, int activeSheet, const XlsxLimits& limits) {
  std::error_code ec;
  // equivalent reports an error, and so false, when the target does not exist yet; the check only
  // matters when both paths exist.
  if (std::filesystem::equivalent(templatePath, target, ec)) return {XlsxFault::SameAsTarget, target.string()};
  if (!std::filesystem::is_regular_file(templatePath, ec)) return {XlsxFault::NotATemplate, templatePath.string()};
  const auto size = std::filesystem::file_size(templatePath, ec);
  if (ec) return {XlsxFault::NotATemplate, templatePath.string()};
  // The file size is bounded before libzip opens the archive.
  if (size > limits.archiveBytes) return {XlsxFault::TooLarge, templatePath.string()};

  int error = 0;
  ZipPtr source(zip_open(templatePath.c_str(), ZIP_RDONLY, &error));
  if (!source) return {XlsxFault::NotATemplate, templatePath.string()};
  const zip_int64_t count = zip_get_num_entries(source.get(), 0);
  if (count < 0 || count > limits.entries) return {XlsxFault::TooLarge, "entries"};
  Archive archive{source.get(), limits};

  // The worksheets in workbook order.
  std::string workbookBytes, relsBytes, typesBytes;
  // All three parts must exist and fit the part limit; the first failure is returned as is.
  for (auto [name, out] : {std::pair{"xl/workbook.xml", &workbookBytes}, std::pair{"xl/_rels/workbook.xml.rels", &relsBytes},
                           std::pair{"[Content_Types].xml", &typesBytes}}) {
    if (auto r = archive.Read(name, *out); !r.Ok()) return r;
  }
  pugi::xml_document workbook, rels, types;
  if (auto r = Parse(workbookBytes, workbook, "workbook"); !r.Ok()) return r;
  if (auto r = Parse(relsBytes, rels, "workbook rels"); !r.Ok()) return r;
  if (auto r = Parse(typesBytes, types, "content types"); !r.Ok()) return r;

  // Types are matched by suffix, so any relationship type ending in "/worksheet" or "/calcChain"
  // is accepted whatever precedes it.
  std::map<std::string, std::pair<std::string, std::string>> relations;  // id -> type, part
  std::string calcChainPart;
  for (pugi::xml_node rel : rels.document_element().children()) {
    const std::string type = rel.attribute("Type").value();
    const std::string part = PartOfTarget(rel.attribute("Target").value());
    relations[rel.attribute("Id").value()] = {type, part};
    if (EndsWith(type, "/calcChain")) calcChainPart = part;
  }
  std::vector<std::string> worksheetParts;
  int activeTab = -1;
  int tab = 0;
  pugi::xml_node sheets = workbook.document_element().child("sheets");
  // Only sheets related as worksheets are numbered, but tab counts every sheet element because
  // activeTab indexes all tabs: with a chart sheet first and activeSheet 2, the second worksheet
  // is the third tab and activeTab is 2.
  for (pugi::xml_node sheet : sheets.children("sheet")) {
    const auto found = relations.find(RelationshipId(sheet));
    if (found != relations.end() && EndsWith(found->second.first, "/worksheet")) {
      worksheetParts.push_back(found->second.second);
      if (static_cast<int>(worksheetParts.size()) == activeSheet) activeTab = tab;
    }
    ++tab;
  }
  int highest = activeSheet;
  for (const auto& b : blocks) highest = std::max(highest, b.worksheet);
  // Every block's worksheet and the active sheet must exist; blocks asking for sheet 3 of a
  // workbook with two worksheets fail with detail "2".
  if (static_cast<int>(worksheetParts.size()) < highest) return {XlsxFault::TooFewSheets, std::to_string(worksheetParts.size())};

  // The worksheets that are written: the blocks' and the active one.
  std::map<std::string, std::string> changed;
  std::map<int, std::map<int, std::vector<Cell>>> cellsOfSheet;
  for (const auto& block : blocks) {
    const auto origin = ParseCellRef(block.cell);
    if (!origin) return {XlsxFault::BadCell, block.cell};
    XlsxResult fault;
    auto rows = CellsOfBlock(block, *origin, fault);
    if (!fault.Ok()) return fault;
    // Blocks on one sheet merge into one map; where two blocks write the same cell the later one's
    // value wins, and each row stays sorted by column.
    auto& merged = cellsOfSheet[block.worksheet];
    for (auto& [r, cells] : rows) {
      auto& into = merged[r];
      for (auto& c : cells) {
        auto same = std::find_if(into.begin(), into.end(), [&](const Cell& x) { return x.column == c.column; });
        if (same != into.end()) *same = c; else into.push_back(c);
      }
      std::stable_sort(into.begin(), into.end(), [](const Cell& a, const Cell& b) { return a.column < b.column; });
    }
  }
  // Makes the active sheet count as written even with no block on it, so SelectA1 selects it.
  cellsOfSheet[activeSheet];
  // Only sheets with an entry in cellsOfSheet are read and rewritten; the others are copied
  // untouched.
  for (int n = 1; n <= static_cast<int>(worksheetParts.size()); ++n) {
    const bool written = cellsOfSheet.count(n) != 0;
    if (!written) continue;
    const std::string& part = worksheetParts[n - 1];
    std::string bytes;
    if (auto r = archive.Read(part, bytes); !r.Ok()) return r;
    pugi::xml_document sheet;
    if (auto r = Parse(bytes, sheet, part); !r.Ok()) return r;
    if (auto r = WriteCells(sheet, cellsOfSheet[n], part); !r.Ok()) return r;
    SelectA1(sheet, n == activeSheet);
    changed[part] = Save(sheet);
  }

  // The workbook recalculates on opening and shows the active sheet.
  pugi::xml_node root = workbook.document_element();
  pugi::xml_node calc = root.child("calcPr");
  if (!calc) {
    // Where the workbook's element order puts it: after the last of these.
    pugi::xml_node anchor = sheets;
    for (const char* name : {"functionGroups", "externalReferences", "definedNames"})
      if (pugi::xml_node n = root.child(name)) anchor = n;
    calc = root.insert_child_after("calcPr", anchor);
  }
  // fullCalcOnLoad has the workbook recalculated on opening, which fills the cached values
  // WriteCells removed.
  if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
  calc.attribute("fullCalcOnLoad") = "1";
  // activeTab is set only when the active sheet was found and the workbook has a workbookView.
  if (pugi::xml_node view = root.child("bookViews").child("workbookView"); view && activeTab >= 0) {
    if (!view.attribute("activeTab")) view.append_attribute("activeTab");
    view.attribute("activeTab") = activeTab;
  }
  changed["xl/workbook.xml"] = Save(workbook);
  // The calculation chain part is left out of the copy, so its relationship and content-type
  // override are removed too and nothing refers to a missing part; rels and types are rewritten
  // only in this case.
  if (!calcChainPart.empty()) {
    // next is fetched before remove_child invalidates rel; the same holds for the loop below.
    for (pugi::xml_node rel = rels.document_element().first_child(); rel;) {
      pugi::xml_node next = rel.next_sibling();
      if (EndsWith(rel.attribute("Type").value(), "/calcChain")) rels.document_element().remove_child(rel);
      rel = next;
    }
    for (pugi::xml_node o = types.document_element().first_child(); o;) {
      pugi::xml_node next = o.next_sibling();
      if (LocalName(o.name()) == "Override" && PartOfTarget(o.attribute("PartName").value()) == calcChainPart)
        types.document_element().remove_child(o);
      o = next;
    }
    changed["xl/_rels/workbook.xml.rels"] = Save(rels);
    changed["[Content_Types].xml"] = Save(types);
  }

  // The copy: unchanged parts move over as they are stored.
  ZipPtr out(zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!out) return {XlsxFault::WriteFailed, target.string()};
  // Entries are copied in their original index order, with raw name encoding so each name passes
  // through byte for byte.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(source.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (entry == nullptr) return {XlsxFault::NotATemplate, "entry"};
    const std::string name = entry;
    if (name == calcChainPart) continue;
    zip_source_t* src = nullptr;
    const auto found = changed.find(name);
    if (found != changed.end()) {
      // With freep 0 libzip neither copies nor frees the text; the strings in changed stay alive
      // until zip_close below, when they are read.
      src = zip_source_buffer(out.get(), found->second.data(), found->second.size(), 0);
    } else {
      // ZIP_FL_COMPRESSED takes the stored compressed data without decompressing and
      // recompressing; source stays open until zip_close, which reads it then.
      src = zip_source_zip(out.get(), source.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED, 0, -1);
    }
    if (src == nullptr) return {XlsxFault::WriteFailed, name};
    const zip_int64_t added = zip_file_add(out.get(), name.c_str(), src, ZIP_FL_ENC_RAW);
    // A source that zip_file_add did not take is still owned here and must be freed.
    if (added < 0) {
      zip_source_free(src);
      return {XlsxFault::WriteFailed, name};
    }
    // Rewritten parts are deflated; copied ones keep their stored method.
    if (found != changed.end()) zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 0);
  }
  // libzip writes to a temporary file and renames it over the target.
  if (zip_close(out.get()) != 0) return {XlsxFault::WriteFailed, zip_strerror(out.get())};
  // On success zip_close has freed the archive, so ownership is given up; on failure out still
  // owns it and its deleter discards the unfinished target.
  out.release();
  return {};
}

}  // namespace bench
