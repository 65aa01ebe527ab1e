#pragma once
// The print's text: the heading rows and the body of the chosen list, one
// copy, rows ended by a line feed. Qt-free.

#include <array>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

struct PrintHeading {
  std::tm now{};
  std::string controllerName;  // the main window's NameLabel
  std::string battery;         // BatLabel
  std::string current;         // ILabel
};

// One visible parameter tab: its caption and its grid rows from row 1 on
// (column 0 and column 1).
struct PrintTab {
  std::string caption;
  std::vector<std::pair<std::string, std::string>> rows;
};

// The bodies of the three lists, one text per row.
std::vector<std::string> ParameterTabsBody(const std::vector<PrintTab>& visibleTabs);
// Tester grid rows 1-14 (columns 0 and 1); a row with an empty name is skipped.
std::vector<std::string> TesterListBody(const std::vector<std::array<std::string, 2>>& rows);
// Logbook grid rows 1-50 (columns 1-4); a row with an empty column 1 is
// skipped, rows past the 50th are not printed.
inline constexpr std::size_t kPrintedLogbookRows = 50;
std::vector<std::string> LogbookBody(const std::vector<std::array<std::string, 4>>& rows);

// One copy of the layout: heading and body, every row ended by "\n".
std::string PrintLayoutText(const PrintHeading& heading, const std::vector<std::string>& body);

// The layout's rows as a printer draws them (the text split at its line feeds).
std::vector<std::string> PrintLines(const std::string& layout);

// What a print to file writes: the layout once per copy, line feeds as CR LF.
std::string PrintFileBytes(const std::string& layout, int copies);
