// The print: the layout's text to a file against a hand-written file, the
// three lists, copies, the warning boxes, a failed write, and the pages a
// printer or a PDF gets.

#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/windows/main_globals.h"
#include "parameters/language_texts.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "parameters/print_command.h"
#include "parameters/print_layout.h"
#include "platform/ui/cp1252.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace print_test {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the CRLF line ends are compared byte for byte; a file
// that cannot be opened reads as an empty string.
std::string PrintBytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hand-written expected files are read from the source tree named by the CORVAN_SOURCE_DIR
// definition, not from the work directory.
fs::path PrintGolden(const std::string& name) {
  return fs::path(CORVAN_SOURCE_DIR) / "tests/parameters/files" / name;
}

// A fixed clock, so the heading's time line is the same on every run. tm_year counts from 1900 and
// tm_mon from zero, and tm_wday is set by hand because nothing here normalises the struct.
std::tm PrintMonday() {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_wday = 1;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

// Converts a built-in language text row to std::string, so it compares directly with the recorded
// message texts.
std::string Builtin(int row) { return std::string(BuiltInLanguageText(row)); }

class PrintTest : public testing::Test {
 protected:
  // Each test starts with fresh engine state and records and an empty responder queue. The main
  // form is published through MainForm because the print reads its name, battery and current
  // labels for the heading, including the trailing spaces of the name.
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    LanguageTexts.fill("");
    test::Responder().Clear();
    main_ = std::make_unique<TMainForm>();
    MainForm = main_.get();
    main_->NameLabel->setText("AC2 TRACTION   ");
    main_->BatLabel->setText("48V");
    main_->ILabel->setText("450A");
    PrintHooks().Now = &PrintMonday;
    // Fourteen tester rows: resize pads the four given rows with empty pairs, and the second row
    // is already empty.
    PrintHooks().TesterRows = [] {
      std::vector<std::array<std::string, 2>> rows{{"BATTERY VOLTAGE", "48.2V"},
                                                   {"", ""},
                                                   {"MOTOR TEMP", "35\xB0" "C"},
                                                   {"LONG NAME OVER TWENTYONE", "7"}};
      rows.resize(14);
      return rows;
    };
    // Connected and loaded, so a "TestPrn" print passes its checks; the warnings test clears these
    // flags case by case.
    ControllerConnected = 1;
    TesterLoaded = 1;
  }
  void TearDown() override {
    // The global pointers are cleared before their forms are destroyed, and the print hooks go
    // back to a default PrintSources so the next test starts without the fixed clock or rows.
    ParamForm = nullptr;
    form_.reset();
    main_.reset();
    MainForm = nullptr;
    StopMainTimerThread();
    PrintHooks() = PrintSources{};
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    test::Responder().Clear();
  }
  // Prints with the given sender name: the dialog answered with `answer`,
  // then the file dialog with `file`.
  void Print(const char* sender, std::optional<ui::PrintAnswer> answer, std::optional<fs::path> file = {}) {
    // PcPrintClick chooses the list by the sender's object name, so a bare QObject with that name
    // is enough to pick the tester list, the logbook or the parameters.
    QObject button;
    button.setObjectName(sender);
    // Answers are queued before the click because the dialogs take them in order. An empty answer
    // cancels the print dialog; leaving out `file` leaves the file dialog unanswered, which prints
    // nothing.
    test::Responder().QueuePrint(answer);
    if (file) test::Responder().QueueFile(*file);
    PcPrintClick(&button);
  }
  // With the third field true the text layout goes to a file; the PDF test passes false to get PDF
  // pages instead.
  static ui::PrintAnswer ToFile(int copies) { return {0, copies, true}; }

  test::Saved<std::array<std::string, kLanguageTextCount>> savedTexts_{LanguageTexts};
  test::Saved<commands::Hooks> savedHooks_{commands::CommandHooks()};
  test::Saved<ParamFileSources> savedFileHooks_{ParamFileHooks()};
  test::WorkDir dir_{false};
  std::unique_ptr<TMainForm> main_;
  std::unique_ptr<TParamForm> form_;
};

TEST_F(PrintTest, TesterListToAFileTwiceMatchesTheHandWrittenText) {
  // Asks for two copies to a file; the expected file is compared whole, so the copies show up in
  // its bytes.
  Print("TestPrn", ToFile(2), dir_ / "tester.txt");
  EXPECT_EQ(PrintBytesOf(dir_ / "tester.txt"), PrintBytesOf(PrintGolden("print_tester.txt")));
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  // The dialog offered one copy and printing to a file.
  ASSERT_TRUE(test::Responder().LastPrintRequest());
  // The request records what the dialog offered, one copy, not the two copies given in the answer.
  EXPECT_EQ(test::Responder().LastPrintRequest()->copies, 1);
  EXPECT_TRUE(test::Responder().LastPrintRequest()->printToFileAllowed);
  // Looks through every responder record for the file dialog with the expected caption and filter.
  bool askedForTheFile = false;
  for (const auto& r : test::Responder().Records())
    if (r.kind == ui::AutoResponder::Record::Kind::File && r.caption == "Print to File" &&
        r.text == "Text File (*.txt)|*.txt|All files|*.*")
      askedForTheFile = true;
  EXPECT_TRUE(askedForTheFile);
}

TEST_F(PrintTest, LogbookRowsUpToTheFiftieth) {
  std::vector<std::array<std::string, 4>> rows(51);
  rows[0] = {"OVERVOLTAGE", "3", "40\xB0", "1234"};
  rows[1] = {"", "9", "9", "9"};  // no name: skipped
  rows[2] = {"A NAME OF TWENTY-FIVE CHR", "12", "5", "7"};
  // Index 50 is the 51st row, one past the fiftieth, so it must not appear in the output.
  rows[50] = {"LATE", "1", "1", "1"};  // row 51: not printed
  PrintHooks().LogbookRows = [rows] { return rows; };
  Print("AlarmPrn", ToFile(1), dir_ / "log.txt");
  // Fields sit at fixed columns 21, 28 and 35, and the third field is printed last. "OVERVOLTAGE"
  // is 11 characters plus 10 spaces, reaching column 21. The 25-character name pushes "12" to
  // column 25, yet "7" still starts at column 28 and "5" at 35.
  const std::string expected =
      "\r\nMon Dec 14 09:05:03 2026\r\n\r\nAC2 TRACTION   \r\n48V     450A\r\n\r\n"
      "OVERVOLTAGE          3      1234   40  degree\r\n"
      "A NAME OF TWENTY-FIVE CHR12 7      5\r\n";
  EXPECT_EQ(PrintBytesOf(dir_ / "log.txt"), expected);

  // Neither window installed its rows: the heading alone.
  PrintHooks().LogbookRows = nullptr;
  Print("AlarmPrn", ToFile(1), dir_ / "empty.txt");
  EXPECT_EQ(PrintBytesOf(dir_ / "empty.txt"), "\r\nMon Dec 14 09:05:03 2026\r\n\r\nAC2 TRACTION   \r\n48V     450A\r\n\r\n");
}

TEST_F(PrintTest, ParameterTabsFromTheVisibleTabsOfTheWindow) {
  form_ = std::make_unique<TParamForm>();
  ParamForm = form_.get();
  QTabWidget* tabs = form_->ParamControl;
  // All 15 tabs are hidden first, so only the two filled below are visible when the print reads
  // them.
  for (int m = 0; m < 15; ++m) tabs->setTabVisible(tabs->indexOf(form_->Sheets[static_cast<std::size_t>(m)]), false);
  auto fill = [&](int menu, const char* caption, std::vector<std::pair<const char*, const char*>> rows) {
    tabs->setTabVisible(tabs->indexOf(form_->Sheets[static_cast<std::size_t>(menu)]), true);
    tabs->setTabText(tabs->indexOf(form_->Sheets[static_cast<std::size_t>(menu)]), caption);
    ParamGrid* grid = form_->Grids[static_cast<std::size_t>(menu)];
    // One extra row, because data starts at row 1 and row 0 is never printed.
    grid->setRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      grid->setItem(static_cast<int>(r) + 1, 0, new QTableWidgetItem(rows[r].first));
      grid->setItem(static_cast<int>(r) + 1, 1, new QTableWidgetItem(rows[r].second));
    }
  };
  fill(0, "Parameter Change", {{"ACCELER. DELAY", "0.5 Sec"}, {"MAX SPEED", "42"}});
  fill(3, "Adjustment", {{"SET BATTERY", "48V"}});

  // Without a list: nothing to print.
  Print("File_Print", ToFile(1), dir_ / "none.txt");
  // ParametersLoaded is still clear, so the only result is the warning and no file is created.
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{Builtin(TxtNothingToPrint)});
  EXPECT_FALSE(fs::exists(dir_ / "none.txt"));

  ParametersLoaded = 1;
  test::Responder().Clear();
  Print("File_Print", ToFile(1), dir_ / "tabs.txt");
  // Each visible tab adds a blank line and its caption between asterisks, in tab order (menu 0,
  // then menu 3), followed by names padded to 21 characters.
  const std::string expected =
      "\r\nMon Dec 14 09:05:03 2026\r\n\r\nAC2 TRACTION   \r\n48V     450A\r\n\r\n"
      "\r\n*Parameter Change*\r\nACCELER. DELAY       0.5 Sec\r\nMAX SPEED            42\r\n"
      "\r\n*Adjustment*\r\nSET BATTERY          48V\r\n";
  EXPECT_EQ(PrintBytesOf(dir_ / "tabs.txt"), expected);

  // The window's File Print and the main window's Print reach the same print.
  test::Responder().QueuePrint(ToFile(1));
  test::Responder().QueueFile(dir_ / "menu.txt");
  form_->File_Print->trigger();
  EXPECT_EQ(PrintBytesOf(dir_ / "menu.txt"), expected);
  // Installing the parameter file commands is what sets the PrintParameters hook that the main
  // window's Print1 reaches.
  InstallParameterFileCommands();
  ASSERT_TRUE(commands::CommandHooks().PrintParameters);
  test::Responder().QueuePrint(ToFile(1));
  test::Responder().QueueFile(dir_ / "main.txt");
  commands::CommandHooks().PrintParameters(main_->findChild<QObject*>("Print1"));
  EXPECT_EQ(PrintBytesOf(dir_ / "main.txt"), expected);
}

TEST_F(PrintTest, WarningsAndCancelledDialogsPrintNothing) {
  struct Case {
    const char* what;
    const char* sender;
    bool connected, testerLoaded, printers;
    std::string warning;
  } cases[] = {
      {"not connected", "TestPrn", false, true, true, Builtin(TxtNoChopperConnected)},
      {"tester list not read", "TestPrn", true, false, true, Builtin(TxtNothingToPrint)},
      {"parameters not read", "Print1", true, true, true, Builtin(TxtNothingToPrint)},
      {"printer list unreadable", "AlarmPrn", true, true, false, Builtin(TxtNoPrinter)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Responder().Clear();
    ControllerConnected = c.connected ? 1 : 0;
    TesterLoaded = c.testerLoaded ? 1 : 0;
    // An unreadable printer list is the last case, so leaving it set affects none of the other
    // cases.
    if (!c.printers) test::Responder().SetPrinters(std::nullopt);
    Print(c.sender, ToFile(1), dir_ / "out.txt");
    EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{c.warning});
    EXPECT_FALSE(test::Responder().LastPrintRequest());
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.txt"));

  // Cancelling the print dialog or the file dialog.
  ControllerConnected = TesterLoaded = 1;
  test::Responder().Clear();
  Print("TestPrn", std::nullopt);
  Print("TestPrn", ToFile(1));
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(PrintTest, AFailedWriteSaysSoAndLeavesTheTargetAlone) {
  // A folder in the target's place cannot be replaced: the error is shown.
  fs::create_directories(dir_ / "busy.txt" / "x");
  Print("TestPrn", ToFile(1), dir_ / "busy.txt");
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_NE(test::Responder().MessageTexts()[0].find("could not be written"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "busy.txt" / "x"));
  // Only the directory remains, so the failed write leaves no other file in the work directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

// A paint device that keeps the texts drawn on it, page by page.
class TextRecorder : public QPaintEngine {
 public:
  TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
  // QPainter calls begin once per painter, so each page drawn with its own painter adds one entry
  // to texts.
  bool begin(QPaintDevice*) override {
    texts.emplace_back();
    return true;
  }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  // Records the text on the current page and its baseline y, which is later checked against the
  // page height.
  void drawTextItem(const QPointF& at, const QTextItem& item) override {
    texts.back().push_back(ui::FromQString(item.text()));
    baselines.push_back(at.y());
  }
  Type type() const override { return QPaintEngine::User; }
  std::vector<std::vector<std::string>> texts;
  std::vector<qreal> baselines;
};

// A page 600 by 200 pixels at 72 dpi. The engine is mutable because paintEngine is const but must
// hand out a writable engine.
class RecordingPage : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable TextRecorder engine;

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return 600;
      case PdmHeight: return 200;
      case PdmWidthMM: return 211;
      case PdmHeightMM: return 70;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 72;
      case PdmDepth: return 32;
      case PdmNumColors: return 0xFFFFFF;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }
};

TEST(PrintPages, EachPageDrawsItsRowsMonospacedFromTheTop) {
  EXPECT_TRUE(PrintFont().fixedPitch());
  const std::string layout = PrintLayoutText({PrintMonday(), "AC2", "48V", "450A"}, {"ROW 1", "", "ROW 3"});
  std::vector<std::string> lines = PrintLines(layout);
  EXPECT_EQ(lines, (std::vector<std::string>{"", "Mon Dec 14 09:05:03 2026", "", "AC2", "48V     450A", "", "ROW 1",
                                             "", "ROW 3"}));
  // Forty more lines make the print longer than one page, as the next asserts check.
  for (int i = 0; i < 40; ++i) lines.push_back("LINE " + std::to_string(i));

  RecordingPage device;
  const int perPage = PrintRowsPerPage(device, PrintFont());
  ASSERT_GT(perPage, 3);
  ASSERT_LT(perPage, static_cast<int>(lines.size()));
  const auto pages = PrintPages(lines, perPage);
  // Ceiling division: for example, 49 lines at 10 per page give (49 + 9) / 10 = 5 pages.
  ASSERT_EQ(pages.size(), (lines.size() + static_cast<std::size_t>(perPage) - 1) / static_cast<std::size_t>(perPage));
  for (const auto& page : pages) {
    QPainter painter(&device);
    DrawPrintPage(painter, PrintFont(), page);
  }
  ASSERT_EQ(device.engine.texts.size(), pages.size());
  std::size_t next = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    std::vector<std::string> expected;
    // Empty lines draw no text item, so they are dropped from what each page should record.
    for (const std::string& line : pages[p])
      if (!line.empty()) expected.push_back(line);
    EXPECT_EQ(device.engine.texts[p], expected);
    // Summing the page sizes shows that no line is lost or repeated between pages.
    next += pages[p].size();
  }
  EXPECT_EQ(next, lines.size());
  // Every baseline stays within the 200-pixel page height.
  for (qreal y : device.engine.baselines) EXPECT_LE(y, 200);
  EXPECT_EQ(PrintPages({}, 10).size(), 1u);  // an empty print is one empty page
}

TEST_F(PrintTest, PdfOutputHasOnePagePerCopy) {
  // In tests the printer list holds only the PDF output name.
  ASSERT_TRUE(test::Responder().OnPrinters());
  EXPECT_EQ(test::Responder().OnPrinters()->names, std::vector<std::string>{ui::kPdfOutputName});
  Print("TestPrn", ui::PrintAnswer{0, 2, false}, dir_ / "tester.pdf");
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  const std::string pdf = PrintBytesOf(dir_ / "tester.pdf");
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  std::size_t pages = 0;
  // Every "/Type /Pages" also matches "/Type /Page", so the 12-character compare skips those
  // matches and counts only single pages.
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  EXPECT_EQ(pages, 2u);
  // The PDF is the only entry left in the work directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);

  // A PDF that cannot be written says so and leaves nothing behind.
  fs::create_directories(dir_ / "busy.pdf" / "x");
  Print("TestPrn", ui::PrintAnswer{0, 1, false}, dir_ / "busy.pdf");
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1u);
  // The failed PDF shows one message and leaves no ".partial" file beside the target.
  EXPECT_FALSE(fs::exists(dir_ / "busy.pdf.partial"));
}

}  // namespace print_test
