#pragma once
// Fills a copy of the user's spreadsheet template: tab-separated blocks are
// written into worksheets as pasted text would be (numbers as numbers, the
// cell style kept, a formula replaced), formulas are marked for
// recalculation, and every part not written stays as it was. The template is
// outside input: its size, entry count, part sizes and cell references are
// checked before use, and nothing is extracted to disk. Qt-free.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A block of tab-separated text: every field ended by a tab (a last field
// without one counts too), rows ended by a line feed; texts are cp1252.
struct XlsxBlock {
  int worksheet = 1;  // 1-based, in workbook order, worksheets only
  std::string cell;   // top-left cell, e.g. "B4"
  std::string text;
};

enum class XlsxFault {
  None,
  TooLarge,       // archive, entry count or a part past its bound
  NotATemplate,   // unreadable archive or parts
  TooFewSheets,   // fewer worksheets than a block asks for
  BadCell,        // a cell reference out of shape or range
  SameAsTarget,   // the result would replace the template itself
  WriteFailed,
};

struct XlsxResult {
  XlsxFault fault = XlsxFault::None;
  std::string detail;
  bool Ok() const { return fault == XlsxFault::None; }
};

struct XlsxLimits {
  std::uintmax_t archiveBytes = 64ull << 20;
  long long entries = 4096;
  std::uintmax_t partBytes = 32ull << 20;
};

// Writes the filled copy of `templatePath` to `target` (a temporary file
// renamed into place); `activeSheet` (1-based worksheet) is shown first with
// A1 selected.
XlsxResult FillXlsxTemplate(const std::filesystem::path& templatePath, const std::filesystem::path& target,
                            const std::vector<XlsxBlock>& blocks, int activeSheet, const XlsxLimits& limits = {});

// The file `name` in `folder`, its name compared without regard to case.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name);

// Column and row (1-based) of a cell reference such as "AB12"; none when it
// is out of shape or beyond XFD1048576.
std::optional<std::pair<int, int>> ParseCellRef(const std::string& ref);
std::string CellRef(int column, int row);

// A formula's relative references moved by `rows` and `columns`, as the
// formula reads when copied that far ("$" parts stay, strings and sheet
// names untouched); a reference moved off the sheet becomes #REF!.
std::string ShiftFormula(const std::string& formula, int rows, int columns);

}  // namespace bench
