/*
 * Handles the print command for three lists, chosen by the sender's object name: the visible
 * parameter tabs, the tester list and the logbook. PcPrintClick first checks the connection and
 * the loaded data, then asks for a printer and a number of copies. It builds one layout text whose
 * heading comes from the main window's labels, and sends it to a text file, a PDF or a printer.
 * PrintHooks supplies the clock and the tester and logbook rows so that they can be replaced. The
 * page helpers split the lines into pages by the font's line spacing and draw each page from the
 * top down.
 */
#include "parameters/print_command.h"

#include <QFontMetrics>
#include <QLabel>
#include <QObject>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <system_error>

#include "core/engine/engine_state.h"
#include "foundation/language_texts.h"
#include "parameters/main_window_link.h"
#include "parameters/param_form.h"
#include "parameters/param_form_support.h"
#include "parameters/print_layout.h"
#include "platform/os/whole_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace {

enum class PrintedList { ParameterTabs, TesterList, Logbook };

// Any sender other than TestPrn or AlarmPrn, including null, prints the parameter tabs.
PrintedList ListOfSender(const QObject* sender) {
  const QString name = sender ? sender->objectName() : QString();
  if (name == QLatin1String("TestPrn")) return PrintedList::TesterList;
  if (name == QLatin1String("AlarmPrn")) return PrintedList::Logbook;
  return PrintedList::ParameterTabs;
}

void PrintWarning(int row) { ui::MessageDlg(ShownLanguageText(row), ui::MsgIcon::Warning, ui::Ok); }
void PrintError(const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok); }

std::string PrintCell(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? ui::FromQString(item->text()) : std::string();
}

// A set Now hook takes precedence over the local clock.
std::tm PrintTime() {
  if (const auto& now = PrintHooks().Now) return now();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::vector<PrintTab> VisibleParameterTabs() {
  std::vector<PrintTab> tabs;
  if (!ParamForm) return tabs;
  for (int m = 0; m < paramgrid::kMenuCount; ++m) {
    const TParamForm::MenuPointers p = ParamForm->PuntatoriMenu(m);
    const int index = ParamForm->ParamControl->indexOf(p.sheet);
    // Skips menus whose sheet is not in the tab widget, whose tab is hidden or that have no grid.
    if (index < 0 || !ParamForm->ParamControl->isTabVisible(index) || !p.grid) continue;
    PrintTab tab;
    tab.caption = ui::FromQString(ParamForm->ParamControl->tabText(index));
    // Starts at row 1 to leave out the heading row; missing cells become empty strings.
    for (int row = 1; row < p.grid->rowCount(); ++row)
      tab.rows.emplace_back(PrintCell(p.grid, row, 0), PrintCell(p.grid, row, 1));
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

std::vector<std::string> PrintBody(PrintedList list) {
  switch (list) {
    case PrintedList::ParameterTabs: return ParameterTabsBody(VisibleParameterTabs());
    case PrintedList::TesterList: {
      const auto& rows = PrintHooks().TesterRows;
      // When no rows hook is set, an empty list is printed.
      return TesterListBody(rows ? rows() : std::vector<std::array<std::string, 2>>{});
    }
    case PrintedList::Logbook: {
      const auto& rows = PrintHooks().LogbookRows;
      return LogbookBody(rows ? rows() : std::vector<std::array<std::string, 4>>{});
    }
  }
  return {};
}

std::string PrintLayout(PrintedList list) {
  PrintHeading heading;
  heading.now = PrintTime();
  heading.controllerName = MainLabelText("NameLabel");
  heading.battery = MainLabelText("BatLabel");
  heading.current = MainLabelText("ILabel");
  return PrintLayoutText(heading, PrintBody(list));
}

// Plain text, written whole: a failed write keeps the old file and says so.
void PrintToTextFile(const std::string& layout, int copies) {
  const auto path = ui::AskSaveFile("Print to File", "Text File (*.txt)|*.txt|All files|*.*", "txt");
  if (!path) return;
  os::WholeFileWriter writer;
  // If Open fails, Commit is never reached and the message takes the writer's error text.
  if (writer.Open(*path)) {
    writer.Write(PrintFileBytes(layout, copies));
    if (writer.Commit()) return;
  }
  PrintError("The file " + path->string() + " could not be written: " + writer.Error());
}

// Every copy starts on a page of its own.
bool DrawPrintCopies(QPrinter& printer, const std::vector<std::string>& lines, int copies) {
  QPainter painter;
  // Returns false without drawing when the painter cannot start on the printer; the caller reports
  // the error.
  if (!painter.begin(&printer)) return false;
  const QFont font = PrintFont();
  // The page split is computed once and reused for every copy.
  const auto pages = PrintPages(lines, PrintRowsPerPage(printer, font));
  bool first = true;
  for (int copy = 0; copy < copies; ++copy)
    for (const auto& page : pages) {
      // newPage runs only between pages, so the output has no blank first page. A failed newPage
      // ends the whole job with false.
      if (!first && !printer.newPage()) return false;
      first = false;
      DrawPrintPage(painter, font, page);
    }
  return painter.end();
}

// The PDF goes to a temporary file beside the target, renamed over it once complete.
void PrintToPdf(const std::vector<std::string>& lines, int copies) {
  const auto path = ui::AskSaveFile("Print to PDF", "PDF File (*.pdf)|*.pdf|All files|*.*", "pdf");
  if (!path) return;
  // Writing to a .partial name keeps a half-written PDF from replacing an existing file.
  std::filesystem::path partial = *path;
  partial += ".partial";
  bool written = false;
  {
    // Scoped so that the QPrinter is destroyed before the rename.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(partial.string()));
    written = DrawPrintCopies(printer, lines, copies);
  }
  std::error_code error;
  if (written) std::filesystem::rename(partial, *path, error);
  if (written && !error) return;
  // On any failure the partial file is removed, and the outcome of that removal is not reported.
  std::filesystem::remove(partial, error);
  PrintError("The file " + path->string() + " could not be written.");
}

void PrintToPrinter(const std::string& name, const std::vector<std::string>& lines, int copies) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(ui::ToQString(name));
  QPrinter printer(info, QPrinter::HighResolution);
  // An unknown printer name gives a null info and the same message as a failed print.
  if (info.isNull() || !DrawPrintCopies(printer, lines, copies))
    PrintError("The printer " + name + " could not print.");
}

}  // namespace

PrintSources& PrintHooks() {
  static PrintSources sources;
  return sources;
}

QFont PrintFont() {
  QFont font(QStringLiteral("Monospace"), 10);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  return font;
}

int PrintRowsPerPage(QPaintDevice& device, const QFont& font) {
  const QFontMetrics metrics(font, &device);
  // Both the divisor and the result are held at 1 or more, so a zero line spacing still gives one
  // row per page.
  return std::max(1, device.height() / std::max(1, metrics.lineSpacing()));
}

std::vector<std::vector<std::string>> PrintPages(const std::vector<std::string>& lines, int rowsPerPage) {
  const std::size_t perPage = static_cast<std::size_t>(std::max(1, rowsPerPage));
  std::vector<std::vector<std::string>> pages;
  for (std::size_t start = 0; start < lines.size(); start += perPage)
    pages.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(start),
                       lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), start + perPage)));
  // With no lines there is still one empty page, so each copy produces a page.
  if (pages.empty()) pages.emplace_back();
  return pages;
}

void DrawPrintPage(QPainter& painter, const QFont& font, const std::vector<std::string>& page) {
  painter.setFont(font);
  const QFontMetrics metrics(font, painter.device());
  for (std::size_t i = 0; i < page.size(); ++i) {
    // Empty lines draw nothing but still take up their space, because the baseline comes from the
    // line index.
    if (page[i].empty()) continue;
    // The first baseline is at the ascent, so the first line's top is at y 0.
    const int baseline = metrics.ascent() + static_cast<int>(i) * metrics.lineSpacing();
    painter.drawText(QPoint(0, baseline), ui::ToQString(page[i]));
  }
}

void PcPrintClick(QObject* sender) {
  const PrintedList list = ListOfSender(sender);
  if (!ControllerConnected.load()) {
    PrintWarning(TxtNoChopperConnected);
    return;
  }
  // The logbook needs only a connection; the parameter tabs and the tester list also need their
  // data loaded.
  if ((list == PrintedList::ParameterTabs && !ParametersLoaded.load()) ||
      (list == PrintedList::TesterList && !TesterLoaded.load())) {
    PrintWarning(TxtNothingToPrint);
    return;
  }
  const std::optional<ui::PrinterList> printers = ui::AskPrinters();
  if (!printers || printers->names.empty()) {
    PrintWarning(TxtNoPrinter);
    return;
  }
  ui::PrintRequest request;
  request.printers = *printers;
  // Clamps the preselected printer into the list; names is known to be non-empty here.
  request.printers.selected = std::clamp(printers->selected, 0, static_cast<int>(printers->names.size()) - 1);
  request.copies = 1;
  request.printToFileAllowed = true;
  const std::optional<ui::PrintAnswer> answer = ui::AskPrint(request);
  if (!answer || answer->printer < 0 || answer->printer >= static_cast<int>(printers->names.size())) return;
  // A copy count outside 1 to 999 is pulled to the nearest bound.
  const int copies = std::clamp(answer->copies, 1, 999);

  const std::string layout = PrintLayout(list);
  // Printing to a file writes the layout text, and no printer is used.
  if (answer->toFile) {
    PrintToTextFile(layout, copies);
    return;
  }
  const std::string& printer = printers->names[static_cast<std::size_t>(answer->printer)];
  // PDF output is taken only when the chosen entry is the last in the list and carries the
  // kPdfOutputName name.
  const bool pdf = answer->printer == static_cast<int>(printers->names.size()) - 1 && printer == ui::kPdfOutputName;
  if (pdf)
    PrintToPdf(PrintLines(layout), copies);
  else
    PrintToPrinter(printer, PrintLines(layout), copies);
}
