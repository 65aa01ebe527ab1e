/*
 * Builds the print's plain text and its two outputs: each body function turns its grid rows into
 * one string per printed row, PrintLayoutText puts the heading above a body, and the layout is
 * then either split back into rows for drawing (PrintLines) or repeated once per copy with CR LF
 * line ends for a file (PrintFileBytes).
 */
#include "parameters/print_layout.h"

#include <algorithm>

#include "parameters/exports.h"
#include "foundation/param_file_format.h"

namespace {

// Pads with blanks up to width; a longer row is left as it is, so the next column starts right
// after it instead of being cut.
void PadPrintColumn(std::string& row, std::size_t width) {
  if (row.size() < width) row.append(width - row.size(), ' ');
}

}  // namespace

std::vector<std::string> ParameterTabsBody(const std::vector<PrintTab>& visibleTabs) {
  std::vector<std::string> body;
  for (const PrintTab& tab : visibleTabs) {
    // Each tab is preceded by an empty row, then its caption between asterisks.
    body.emplace_back();
    body.push_back("*" + tab.caption + "*");
    for (const auto& [name, value] : tab.rows) body.push_back(PrintListRow(name, value));
  }
  return body;
}

std::vector<std::string> TesterListBody(const std::vector<std::array<std::string, 2>>& rows) {
  std::vector<std::string> body;
  for (const auto& row : rows)
    if (!row[0].empty()) body.push_back(PrintListRow(row[0], row[1]));
  return body;
}

std::vector<std::string> LogbookBody(const std::vector<std::array<std::string, 4>>& rows) {
  std::vector<std::string> body;
  // Rows past kPrintedLogbookRows are dropped before the empty-name check, so skipped rows still
  // count toward the 50.
  const std::size_t count = std::min(rows.size(), kPrintedLogbookRows);
  for (std::size_t i = 0; i < count; ++i) {
    // The hour is placed before the temperature: for name "Pump", repetitions "3" and hour
    // "10:15", the row reaches 21, 28 and then 35 characters before the temperature goes through
    // PrintListRow.
    const auto& [name, repetitions, temperature, hour] = rows[i];
    if (name.empty()) continue;
    std::string line = name;
    PadPrintColumn(line, 21);
    line += repetitions;
    PadPrintColumn(line, 28);
    line += hour;
    PadPrintColumn(line, 35);
    // The row is already past the list row's name width: only the value rule applies.
    body.push_back(PrintListRow(line, temperature));
  }
  return body;
}

std::string PrintLayoutText(const PrintHeading& heading, const std::vector<std::string>& body) {
  std::string text = "\n";
  text += SaveDateText(heading.now) + "\n";  // the date text brings its own line feed
  text += heading.controllerName + "\n";
  text += heading.battery + "     " + heading.current + "\n";
  text += "\n";
  for (const std::string& row : body) text += row + "\n";
  return text;
}

std::vector<std::string> PrintLines(const std::string& layout) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed yields no empty last row, two line feeds in a row yield one empty row, and
  // an empty layout yields none: "a\n\nb\n" gives "a", "", "b".
  while (start < layout.size()) {
    const std::size_t end = layout.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(layout.substr(start));
      break;
    }
    lines.push_back(layout.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string PrintFileBytes(const std::string& layout, int copies) {
  std::string one;
  // The extra sixteenth is only a guess at room for the added CRs.
  one.reserve(layout.size() + layout.size() / 16);
  for (char c : layout) {
    if (c == '\n') one += '\r';
    one += c;
  }
  std::string all;
  // Zero or negative copies give an empty string.
  for (int i = 0; i < copies; ++i) all += one;
  return all;
}
