// The parameter file's commands and the file window: save, open, the rows
// the engines mark, and the transfer buttons.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/windows/edit_form.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "core/windows/form7.h"
#include "foundation/file_params.h"
#include "parameters/file_window.h"
#include "foundation/language_texts.h"
#include "parameters/param_file_commands.h"
#include "foundation/text_file.h"
#include "platform/ui/ui_handoff.h"
#include "tests/foundation/text_file_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "wiring/parameter_window_links.h"

namespace file_window_test {

// Builds a numeric record whose position equals its code, whose object index is 0x3000 plus the
// code and whose value text is the value in decimal.
ParameterRecord Named(std::uint8_t code, const char* name, std::uint8_t menu, std::uint32_t value) {
  ParameterRecord r;
  r.Code = code;
  r.Name = name;
  r.Position = code;
  r.MenuCode = menu;
  r.Value = value;
  r.ValueText = std::to_string(value);
  r.ObjectIndex = 0x3000 + code;
  r.Kind = ParamKind::Number;
  return r;
}

class FileWindowTest : public test::FilesDirFixture {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    LanguageTexts.fill("");
    test::Responder().Clear();
    commands::SetModalRunner([](QWidget*) {});
    main_ = std::make_unique<TMainForm>();
    MainForm = main_.get();
    InstallParameterWindowLinks();
    // The controller name carries trailing blanks, which the saved file drops from Chopper_Name.
    main_->NameLabel->setText("AC2 TRACTION   ");
    main_->setWindowTitle("Test Corvan 2.13");
    edit_ = std::make_unique<TEditForm>();
    EditForm = edit_.get();
    // This text is what the saved file carries as User_Comment.
    edit_->EdEdit->setText("checked");
    window_ = std::make_unique<TFOpenCsV>();
    FOpenCsV = window_.get();
    // A fixed clock makes Save_Date in the written file the same on every run.
    ParamFileHooks().Now = [] {
      std::tm t{};
      t.tm_year = 126;
      t.tm_mon = 11;
      t.tm_mday = 14;
      t.tm_wday = 1;
      return t;
    };
    {
      auto lock = RecordsLock();
      // Beta, code 1, is the first record and comes back as the first row read from the file.
      ParameterList = {Named(1, "Beta", 0x0C, 2), Named(2, "Gamma", 0x0C, 300), Named(3, "Alpha", 0x81, 1)};
      ParameterCount = 3;
    }
    // These three flags are what Save and Open check first; the tests clear them one at a time to
    // see each refusal.
    SdoSession = 1;
    ControllerConnected = 1;
    ParametersLoaded = 1;
  }
  void TearDown() override {
    // Each window is destroyed before its global pointer is cleared, and the timer thread is
    // stopped before the hooks and engine state are reset.
    window_.reset();
    FOpenCsV = nullptr;
    edit_.reset();
    EditForm = nullptr;
    main_.reset();
    MainForm = nullptr;
    StopMainTimerThread();
    ParamFileHooks() = ParamFileSources{};
    UninstallParameterWindowLinks();
    commands::CommandHooks() = commands::Hooks{};
    commands::SetModalRunner(nullptr);
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ReleaseFileParams();
    // The file flags are zeroed so the next test starts with no file loaded.
    FileLoaded = FileLoadedSinceReceive = FileTransferActive = 0;
    FileRelease = 0;
  }
  // Queues the answer the save dialog will get, then runs the main window's Save command.
  void Save(const std::string& name) {
    test::Responder().QueueFile(dir_ / name);
    commands::CommandHooks().SaveParameterFile(nullptr);
  }
  void OpenFromMainWindow(const std::string& name) {
    test::Responder().QueueFile(dir_ / name);
    commands::CommandHooks().OpenParameterFile(nullptr);
  }
  // Returns empty text for a cell that has no item, instead of dereferencing null.
  std::string Cell(int row, int column) {
    QTableWidgetItem* item = window_->Grid->item(row, column);
    return item ? item->text().toStdString() : std::string();
  }

  // These restore the working directory and the message-window pointer when the test ends.
  test::Saved<NextMsg> workingDirectory_{WorkingDirectory};
  test::Saved<TForm7*> messageWindow_{Form7};
  std::unique_ptr<TMainForm> main_;
  std::unique_ptr<TEditForm> edit_;
  std::unique_ptr<TFOpenCsV> window_;
};

TEST_F(FileWindowTest, SaveIsRefusedWithoutAControllerOrData) {
  // The first save fails on the missing controller and the second on the missing data; neither
  // refusal leaves a file.
  ControllerConnected = 0;
  Save("a.csv");
  ParametersLoaded = 0;
  ControllerConnected = 1;
  Save("b.csv");
  EXPECT_EQ(test::Responder().MessageTexts(),
            (std::vector<std::string>{"NO CHOPPER CONNECTED!", "NO DATA ACQUIRED, SAVE IS NOT POSSIBLE!"}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
}

TEST_F(FileWindowTest, SavedFileOpensShowsAndMarksRows) {
  Save("set.csv");
  const std::string bytes = Read("set.csv");
  // rfind starting at position 0 tests that the file begins with this text.
  EXPECT_EQ(bytes.rfind("[Info]\r\n\r\nChopper_Name=AC2 TRACTION\r\n", 0), 0u);
  EXPECT_NE(bytes.find("User_Comment=checked\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("Save_Date=Mon Dec 14 00:00:00 2026\r\n\r\n"), std::string::npos);

  OpenFromMainWindow("set.csv");
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  // Opening from the main window sets the loaded flags and the release value, and shows the
  // window.
  ASSERT_EQ(FileLoaded, 1);
  EXPECT_EQ(FileLoadedSinceReceive, 1);
  EXPECT_EQ(FileRelease, 2);
  ASSERT_EQ(FileParamCount(), 3);
  EXPECT_EQ(FileParams[0].Name, "Beta");
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->windowTitle().toStdString(), " Corvan - File Cvs -");
  // [Info], five keys, Save_Date, [Release Format], Release, the header.
  EXPECT_EQ(window_->CsvHeaderRow, 10);
  EXPECT_EQ(Cell(11, 1), "Beta");
  EXPECT_EQ(window_->Grid->columnCount(), 13);
  // The argument is counted from the header row: 1 marks row 11, where Beta sits just below the
  // header at 10, and row 12 stays unmarked.
  window_->MarkCellError(1);
  EXPECT_TRUE(window_->RowMarked(11));
  EXPECT_FALSE(window_->RowMarked(12));
  // A number past the last row is ignored.
  window_->MarkCellError(10000);  // beyond the grid: nothing
}

TEST_F(FileWindowTest, TransferButtonsSetTheEngineOperation) {
  Save("set.csv");
  OpenFromMainWindow("set.csv");
  // Row 12 is marked first, to show that Verify clears earlier marks.
  window_->MarkCellError(2);
  test::Click(window_.get(), "Bverify");
  EXPECT_EQ(CurrentOperation.load(), Op::VerifyParameterFile);
  EXPECT_EQ(FileTransferActive, 1);
  EXPECT_EQ(FileLoaded, 1);
  EXPECT_FALSE(window_->RowMarked(12));
  EXPECT_TRUE(window_->ProgressBar1->isVisible());
  EXPECT_TRUE(window_->CommLabel->isVisible());
  // The progress bar's maximum is the record count, 3.
  EXPECT_EQ(window_->ProgressBar1->maximum(), 3);

  // Busy: TxFile does nothing, and a new open is refused without touching the rows.
  test::Click(window_.get(), "TxFile");
  EXPECT_EQ(CurrentOperation.load(), Op::VerifyParameterFile);
  OpenFromMainWindow("set.csv");
  // The refused open reports one message and leaves the loaded rows as they were.
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_EQ(FileLoaded, 1);
  EXPECT_EQ(FileParamCount(), 3);

  // Once the engine is idle, TxFile starts the send and clears FileLoaded.
  CurrentOperation = Op::None;
  test::Click(window_.get(), "TxFile");
  EXPECT_EQ(CurrentOperation.load(), Op::SendParameterFile);
  EXPECT_EQ(FileLoaded, 0);
  // Cancel hides the window and ends the transfer state.
  test::Click(window_.get(), "Canc");
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(FileTransferActive, 0);
}

TEST_F(FileWindowTest, OpenRefusalsAndFailures) {
  ControllerConnected = 0;
  // Without a controller the command refuses before asking for a file, so no answer is queued.
  commands::CommandHooks().OpenParameterFile(nullptr);  // asks for no file
  ControllerConnected = 1;
  OpenFromMainWindow("none.csv");
  // A file holding only the start of [Info] is found but does not match, and the user is asked
  // whether to continue.
  Write("bad.csv", "[Info]\r\nChopper_Name=AC2 TRACTION\r\n");
  OpenFromMainWindow("bad.csv");
  EXPECT_EQ(test::Responder().MessageTexts(),
            (std::vector<std::string>{"NO CHOPPER CONNECTED!", "FILE NOT FOUND OR WRONG FILE EXTENSION!",
                                      "FILE MISMATCH, DO YOU WANT TO CONTINUE?"}));
  // None of the three attempts loads a file or shows the window.
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(FileWindowTest, TheGridEndsAtStopAndIsBounded) {
  Save("set.csv");
  OpenFromMainWindow("set.csv");
  ASSERT_EQ(FileLoaded, 1);
  const int rows = window_->Grid->rowCount();
  // The grid's last row is the file's [Stop] row.
  EXPECT_EQ(Cell(rows - 1, 0), "[Stop]");

  // Rows after "[Stop]" are no part of the file and are not kept.
  std::string bytes = Read("set.csv");
  // 2000 junk rows after [Stop] must not add any grid rows.
  for (int i = 0; i < 2000; ++i) bytes += "junk;junk;junk\r\n";
  Write("tail.csv", bytes);
  OpenFromMainWindow("tail.csv");
  ASSERT_EQ(FileLoaded, 1);
  EXPECT_EQ(window_->Grid->rowCount(), rows);

  // A file that checks but is too large to show is not kept loaded.
  bytes = Read("set.csv");
  std::string filler;
  const std::string row = "filler;" + std::string(1000, 'x') + "\r\n";
  // Each filler row is 7 + 1000 + 2 = 1009 bytes, and the loop adds one row more than kMaxBytes /
  // 1000, so the filler alone goes past kMaxBytes.
  for (std::size_t i = 0; i * 1000 <= TFOpenCsV::kMaxBytes; ++i) filler += row;
  bytes.insert(bytes.find("[Stop]"), filler);
  Write("huge.csv", bytes);
  OpenFromMainWindow("huge.csv");
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_EQ(FileParamCount(), 0);
  EXPECT_FALSE(window_->isVisible());

  // Small in bytes, but more cells than any file the writer makes: no grid
  // of them is built.
  bytes = Read("set.csv");
  std::string wide;
  // 2000 rows of 300 fields make 600000 cells, while each row is only 602 bytes.
  for (int r = 0; r < 2000; ++r) {
    for (int f = 0; f < 300; ++f) wide += "w;";
    wide += "\r\n";
  }
  bytes.insert(bytes.find("[Stop]"), wide);
  Write("wide.csv", bytes);
  OpenFromMainWindow("wide.csv");
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_FALSE(window_->isVisible());
  // Even after the refusal, the grid holds no more cells than two rows of kMaxColumns.
  EXPECT_LE(window_->Grid->rowCount() * window_->Grid->columnCount(), 2 * TFOpenCsV::kMaxColumns);
}

// A row longer than the reader holds is refused with the whole file, as a
// file too large to show is: its cut would pass for the row and the rows
// after it would be missing. A row right at the bound is shown whole.
TEST_F(FileWindowTest, ARowBeyondTheRowBoundRefusesTheFile) {
  Save("set.csv");
  std::vector<std::string> reports;
  ui::SetMessageWindowSink([&reports](const std::string& text) { reports.push_back(text); });
  const struct {
    std::size_t length;
    bool shown;
  } cases[] = {{kLongRowLimit, true}, {kLongRowLimit + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    reports.clear();
    std::string bytes = Read("set.csv");
    // The five characters of "long;" plus length - 5 x's make the row exactly c.length long.
    const std::string row = "long;" + std::string(c.length - 5, 'x');
    bytes.insert(bytes.find("[Stop]"), row + "\r\nafter;row\r\n");
    Write("long.csv", bytes);
    OpenFromMainWindow("long.csv");
    EXPECT_EQ(FileLoaded, c.shown ? 1 : 0);
    EXPECT_EQ(window_->isVisible(), c.shown);
    if (c.shown) {
      const int rows = window_->Grid->rowCount();
      EXPECT_EQ(Cell(rows - 1, 0), "[Stop]");
      // The shown rows end with the long row, then "after", then [Stop], and the long row's second
      // cell keeps every x.
      EXPECT_EQ(Cell(rows - 2, 0), "after");
      EXPECT_EQ(Cell(rows - 3, 1).size(), c.length - 5);
      EXPECT_TRUE(reports.empty());
    } else {
      EXPECT_EQ(FileParamCount(), 0);
      // A refused file is reported once through the message-window sink, which names the file.
      EXPECT_EQ(reports, std::vector<std::string>{"The file " + (dir_ / "long.csv").string() + " is too large to be shown"});
    }
    // The window is closed between cases so the next isVisible check starts from a hidden window.
    window_->close();
  }
  ui::SetMessageWindowSink(nullptr);
}

TEST_F(FileWindowTest, ButtonsFollowTheWidth) {
  window_->resize(1000, 600);
  window_->show();
  test::Pump();
  // The buttons are spaced from the width. At a width of 1000, w is 160 and the buttons sit at x
  // 160, 440 and 720.
  const int w = (window_->width() - 360) / 4;
  EXPECT_EQ(test::FindAs<QPushButton>(window_.get(), "Bverify")->x(), w);
  EXPECT_EQ(test::FindAs<QPushButton>(window_.get(), "TxFile")->x(), 2 * w + 120);
  EXPECT_EQ(test::FindAs<QPushButton>(window_.get(), "Canc")->x(), 3 * w + 240);
  window_->resize(300, 200);
  // However small the window is resized, it keeps a width of at least 800.
  EXPECT_GE(window_->width(), 800);
}

}  // namespace file_window_test
