// The extended commands of the parameter window and the grid window of
// "Save PAR EXT", driven by their controls with hand-filled lists.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <memory>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_view.h"
#include "core/remote/alarm_code_table.h"
#include "parameters/extended_commands.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "core/engine/param_form_commands.h"
#include "parameters/save_extended_window.h"
#include "platform/ui/cp1252.h"
#include "tests/foundation/text_file_fixture.h"
#include "tests/support/window_test.h"

namespace save_extended_test {

namespace fs = std::filesystem;

// Each test gets a new parameter window and a new Save PAR EXT window, published through ParamForm
// and FSaveExtended, with engine state, records, view, alarm table and form commands reset before
// and after; TearDown clears each global before destroying the object it points at.
class SaveExtendedWindow : public test::FilesDirFixture {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetParameterViewForTesting();
    ResetAlarmCodeTableForTesting();
    paramcmd::ResetForTesting();
    form = std::make_unique<TParamForm>();
    ParamForm = form.get();
    window = std::make_unique<TFSaveExtended>();
    FSaveExtended = window.get();
    // The file commands take the time from this hook, so a fixed std::tm keeps what they write the
    // same on every run; tm_year counts from 1900.
    ParamFileHooks().Now = [] {
      std::tm t{};
      t.tm_year = 126;
      t.tm_mday = 5;
      t.tm_wday = 1;
      return t;
    };
    // Queued files and messages left from an earlier test would otherwise answer this test's
    // dialogs.
    test::Responder().Clear();
  }
  void TearDown() override {
    ParamFileHooks().Now = nullptr;
    FSaveExtended = nullptr;
    window.reset();
    ParamForm = nullptr;
    form.reset();
    paramcmd::ResetForTesting();
    ResetAlarmCodeTableForTesting();
    ResetParameterViewForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    test::Responder().Clear();
  }

  // Replaces the list under RecordsLock and keeps ParameterCount equal to its length.
  static void SetList(std::vector<ParameterRecord> records) {
    auto lock = RecordsLock();
    ParameterList = std::move(records);
    ParameterCount = static_cast<std::uint16_t>(ParameterList.size());
  }
  // A level with two values, codes 4 and 9, at object 0x3220: Save PAR EXT renders it as the row
  // "3220h" with the value list "0:4 1:9 ".
  static ParameterRecord Level(const char* name) {
    ParameterRecord r;
    r.Name = name;
    r.Kind = ParamKind::Level;
    r.HasValueList = 1;
    r.Max = 1;
    r.ObjectIndex = 0x3220;
    r.ValueCodes = {4, 9};
    return r;
  }
  std::string Cell(int row, int column) const { return window->CellText(row, column); }
  std::vector<std::string> Messages() const { return test::Responder().MessageTexts(); }

  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TFSaveExtended> window;
};

TEST_F(SaveExtendedWindow, InsertStringaCsvFillsOneCellPerFieldAndAddsARow) {
  EXPECT_EQ(window->AdvColumnGrid1->rowCount(), 2);
  // From column 0 each ";" closes a field: A, B, an empty one, C; the final ";" leaves nothing, so
  // column 4 stays empty, and the call adds one row, 2 to 3.
  window->InsertStringaCsv("A;B;;C;", 1, 0);
  EXPECT_EQ(window->AdvColumnGrid1->rowCount(), 3);
  EXPECT_EQ(Cell(1, 0), "A");
  EXPECT_EQ(Cell(1, 1), "B");
  EXPECT_EQ(Cell(1, 2), "");
  EXPECT_EQ(Cell(1, 3), "C");
  EXPECT_EQ(Cell(1, 4), "");
  // A remainder without ";" ends the row; one character left is not a field.
  window->InsertStringaCsv("X;YZ", 2, 5);
  // From column 5, X before the ";" goes to 5, and the two-character remainder YZ goes to 6.
  EXPECT_EQ(Cell(2, 5), "X");
  EXPECT_EQ(Cell(2, 6), "YZ");
  window->InsertStringaCsv("P;Q", 3, 0);
  EXPECT_EQ(Cell(3, 0), "P");
  EXPECT_EQ(Cell(3, 1), "");
  // More fields than columns stop at the last column.
  window->InsertStringaCsv(std::string(40, ';'), 4, 0);
  // Four inserts so far, one row each, on top of the starting two.
  EXPECT_EQ(window->AdvColumnGrid1->rowCount(), 6);
  // Back to two rows, their contents gone.
  window->ClearGrid();
  EXPECT_EQ(window->AdvColumnGrid1->rowCount(), 2);
  EXPECT_EQ(Cell(1, 0), "");
}

TEST_F(SaveExtendedWindow, HtmlTableHasOneBlockPerRowAndEscapesTheCells) {
  window->InsertStringaCsv("<Index>;Sub&index;\"bit\";'n';", 0, 0);
  ASSERT_EQ(window->AdvColumnGrid1->rowCount(), 3);
  // Row 1 becomes a single blank, so the three rows give the three kinds of block.
  window->AdvColumnGrid1->setItem(1, 0, new QTableWidgetItem(" "));
  const std::vector<std::string> rows = window->HtmlRows();
  ASSERT_EQ(rows.size(), 1u + 3u * 15u + 1u);
  EXPECT_EQ(rows.front(), "<table border='1' cellspacing='0' cellpadding='0' Width='100%'>");
  EXPECT_EQ(rows.back(), "</table><p>");
  EXPECT_EQ(rows[1], "<tr>");
  // Title cells are bold on grey, with <, >, &, " and ' written as entities.
  EXPECT_EQ(rows[2], "<td nowrap align='center' BGCOLOR='#D4D0C8'><Font Color='#000000'><B>&lt;Index&gt;</B></Font></td>");
  EXPECT_EQ(rows[3], "<td nowrap align='center' BGCOLOR='#D4D0C8'><Font Color='#000000'><B>Sub&amp;index</B></Font></td>");
  EXPECT_EQ(rows[4], "<td nowrap align='center' BGCOLOR='#D4D0C8'><Font Color='#000000'><B>&quot;bit&quot;</B></Font></td>");
  EXPECT_EQ(rows[5], "<td nowrap align='center' BGCOLOR='#D4D0C8'><Font Color='#000000'><B>&#39;n&#39;</B></Font></td>");
  EXPECT_EQ(rows[15], "</tr>");
  // Row 1 starts with a single blank: a plain row. Row 2 (the grid's empty row) is an object row.
  EXPECT_EQ(rows[17], "<td nowrap align='center'><Font Color='#000000'><br> </Font></td>");
  EXPECT_EQ(rows[32], "<td nowrap align='center' BGCOLOR='#F8E2B6'><Font Color='#000000'><B></B></Font></td>");

  // SAVE HTML writes the rows; a cancelled dialog writes nothing.
  test::Responder().QueueFile(dir_ / "grid.html");
  // The file holds each row followed by CRLF, as the expected text is built below.
  test::Click(window.get(), "Bsavehtml");
  std::string expected;
  for (const std::string& row : rows) expected += row + "\r\n";
  EXPECT_EQ(Read("grid.html"), expected);
  test::Responder().QueueFile(std::nullopt);
  test::Click(window.get(), "Bsavehtml");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SaveExtendedWindow, CellsArePaintedByRowKind) {
  window->InsertStringaCsv("Index(hex);", 0, 0);
  window->AdvColumnGrid1->setItem(1, 0, new QTableWidgetItem(" "));
  struct Case {
    int row;
    QColor fill;
    bool topLine;
  } cases[] = {
      {0, QColor(200, 208, 212), false},  // title row
      {1, QColor(Qt::white), false},      // first cell a single blank
      {2, QColor(182, 226, 8), true},     // anything else: an object row
  };
  for (const Case& c : cases) {
    // Magenta is used by none of the rows, so a pixel the draw left untouched fails both checks.
    QImage image(60, 21, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    {
      QPainter painter(&image);
      // Column 5 of the row drawn into a 60 by 21 cell: the middle pixel gives the fill, the top
      // pixel shows whether a black line runs above it.
      window->AdvColumnGrid1DrawCell(&painter, QRect(0, 0, 60, 21), c.row, 5);
    }
    EXPECT_EQ(QColor(image.pixel(30, 12)), c.fill) << c.row;
    EXPECT_EQ(QColor(image.pixel(30, 0)), c.topLine ? QColor(Qt::black) : c.fill) << c.row;
  }
}

TEST_F(SaveExtendedWindow, SaveParExtWritesTheListAndShowsItFromTheHeaderOn) {
  SetList({Level("LEVEL A")});
  // The remote protocol before the descriptions arrived: nothing happens.
  test::Responder().QueueFile(dir_ / "ext.csv");
  form->Save_extended->setEnabled(true);
  form->Save_extended->trigger();
  // No file was asked for and no message given; Clear then drops the file still queued.
  EXPECT_TRUE(test::Responder().Records().empty());
  test::Responder().Clear();

  // With the descriptions marked as arrived, the command writes the file and shows it in the
  // window.
  ExtInfoReady = 1;
  test::Responder().QueueFile(dir_ / "ext.csv");
  form->Save_extended->trigger();
  EXPECT_TRUE(window->isVisible());
  const std::string bytes = Read("ext.csv");
  // Empty fields are written as a single blank; the object row carries the index and name in
  // columns 0 and 3, and a row below it starts with a blank index.
  EXPECT_NE(bytes.find("\r\n3220h; ; ;LEVEL A; ; ; ; ; ; ; ;"), std::string::npos);
  EXPECT_NE(bytes.find(" ;2; ;level;UNSIGNED8(5);ro; ;0:4 1:9 ; ; ; ; ;\r\n"), std::string::npos);
  // The grid holds the file from its header on: row 0 is the header, row 1 the object, and row 4
  // column 7 the value list.
  EXPECT_EQ(Cell(0, 0), "Index(hex)");
  EXPECT_EQ(Cell(0, 12), "Configuration");
  EXPECT_EQ(Cell(1, 0), "3220h");
  EXPECT_EQ(Cell(1, 3), "LEVEL A");
  EXPECT_EQ(Cell(2, 3), "number of entries");
  EXPECT_EQ(Cell(4, 7), "0:4 1:9 ");
  EXPECT_TRUE(Messages().empty());

  // Tester items announced but never read: the list stops with a warning.
  TesterItemCount = 2;
  test::Responder().QueueFile(dir_ / "ext.csv");
  form->Save_extended->trigger();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Must run TESTER menu before"}));
  TesterItemCount = 0;

  // A failed write says so and keeps the old file.
  test::Responder().Clear();
  // A directory at the chosen path makes the write fail; it still stands afterwards, so nothing
  // replaced it.
  fs::create_directories(dir_ / "busy.csv" / "inside");
  test::Responder().QueueFile(dir_ / "busy.csv");
  form->Save_extended->trigger();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("could not be written"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "busy.csv" / "inside"));
}

TEST_F(SaveExtendedWindow, SaveAllExtWritesTheEntriesRead) {
  // 255 empty entries with only the first filled; with AlarmCodeCount 1 the file has one data
  // line.
  AlarmCodeTable.assign(255, AlarmInfo{});
  AlarmCodeTable[0] = {0x2310, 61, "HIGH TEMPERATURE", 1, 2, 3};
  AlarmCodeCount = 1;
  test::Responder().QueueFile(dir_ / "alarms.csv");
  form->SaveALLEXT->setEnabled(true);
  form->SaveALLEXT->trigger();
  // An empty first line, then the header; the code 0x2310 comes out in decimal, 8976, and every
  // line ends in ";" and CRLF.
  EXPECT_EQ(Read("alarms.csv"),
            "\r\nCod. Open;Cod. Kovo;String;Cod. Tqd;Cod. Flash;LogBook;Warning;Block;Stop;\r\n"
            "8976;61;HIGH TEMPERATURE;2;3;X;;;;\r\n");
}

TEST_F(SaveExtendedWindow, ReceiveCommandsAskTheRemoteProtocolOnly) {
  struct Case {
    bool sdo;
    bool list;
    const char* message;
    std::uint32_t pending;
  } cases[] = {
      {true, true, "To access this functionality 'force remote protocol' must be checked", 0},
      {false, false, "To access this functionality you must first download the parameters", 0},
      {false, true, nullptr, Req::ReceiveParExt},
  };
  for (const Case& c : cases) {
    test::Responder().Clear();
    SdoSession.store(c.sdo ? 1 : 0);
    SetList(c.list ? std::vector<ParameterRecord>{Level("A")} : std::vector<ParameterRecord>{});
    // ReadLogbook set first shows that a command adds its request to the pending bits instead of
    // replacing them.
    PendingRequests.store(Req::ReadLogbook);
    ExtInfoReady = 1;
    form->Save_extended->setEnabled(true);
    form->Receive_extended->setEnabled(true);
    form->Receive_extended->trigger();
    // Both refusals leave the bits and ExtInfoReady as they were; the accepted case adds
    // ReceiveParExt, clears ExtInfoReady and disables Save_extended.
    EXPECT_EQ(PendingRequests.load(), Req::ReadLogbook | c.pending);
    if (c.message) {
      EXPECT_EQ(Messages(), (std::vector<std::string>{c.message}));
      EXPECT_EQ(ExtInfoReady, 1);
    } else {
      EXPECT_TRUE(Messages().empty());
      EXPECT_EQ(ExtInfoReady, 0);
      EXPECT_FALSE(form->Save_extended->isEnabled());
    }
  }

  // Receive_allext in the SDO dialect gives one message; in the remote protocol it adds
  // ReceiveAllExt and disables SaveALLEXT, which is enabled just before so the change shows.
  SdoSession.store(1);
  test::Responder().Clear();
  form->Receive_allext->setEnabled(true);
  form->Receive_allext->trigger();
  EXPECT_EQ(Messages().size(), 1u);
  SdoSession.store(0);
  form->SaveALLEXT->setEnabled(true);
  form->Receive_allext->trigger();
  EXPECT_EQ(PendingRequests.load(), Req::ReadLogbook | Req::ReceiveParExt | Req::ReceiveAllExt);
  EXPECT_FALSE(form->SaveALLEXT->isEnabled());
}

}  // namespace save_extended_test
