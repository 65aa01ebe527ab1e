#pragma once
// The print (PcPrintClick): the parameter tabs, the tester list or the alarm
// logbook, chosen by the sender, to a printer of the dialog service's list,
// to a PDF file or, as plain text, to a file. Printer and PDF output draw the
// layout's text monospaced, page by page. User-interface thread only.

#include <QFont>
#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class QObject;
class QPainter;
class QPaintDevice;

struct PrintSources {
  // Local time of a print (tests fix it); empty: the system clock.
  std::function<std::tm()> Now;
  // The tester window's Test2Grid rows 1-14: columns 0 and 1 as shown.
  // Empty: an empty list.
  std::function<std::vector<std::array<std::string, 2>>()> TesterRows;
  // The logbook window's LogGrid rows from 1 on: columns 1-4 as shown.
  // Empty: an empty list.
  std::function<std::vector<std::array<std::string, 4>>()> LogbookRows;
};
PrintSources& PrintHooks();

// Prints the list the sender stands for: "TestPrn" the tester list,
// "AlarmPrn" the logbook, anything else (Print1, File_Print) the parameter
// tabs.
void PcPrintClick(QObject* sender);

// The page layout, for any paint device: the font, how many rows fit on a
// page of the device, the rows split into pages, and one page drawn.
QFont PrintFont();
int PrintRowsPerPage(QPaintDevice& device, const QFont& font);
std::vector<std::vector<std::string>> PrintPages(const std::vector<std::string>& lines, int rowsPerPage);
void DrawPrintPage(QPainter& painter, const QFont& font, const std::vector<std::string>& page);
