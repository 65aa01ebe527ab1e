/*
 * Qt widget tests of the CAN monitor window. Each test feeds frames through LogCanFrame, runs the
 * display timer slot by hand through Tick, and reads the result back from the grid models, from
 * painted pixels, from button texts or from a saved file. The fixture creates and shows a fresh
 * window per test and clears the shared test responder, which records message boxes and hands out
 * file names, both before and after. Together the tests cover start and stop, the identifier
 * filter, the display modes, the overview grid, arming and firing the trigger, saving, and
 * StopMonitor called from another thread.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <fstream>
#include <memory>
#include <thread>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/form_timer.h"
#include "tests/diagnostics/bus_tools/test_frames.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

using test::Frame;
namespace K = MonitorFrameKind;

struct MonitorWindow : ::testing::Test {
  std::unique_ptr<TMonitorCanbus> window;
  void SetUp() override {
    // Clearing the responder first means message boxes from an earlier test never count in this
    // test's MessageTexts or Records.
    test::Responder().Clear();
    window = std::make_unique<TMonitorCanbus>();
    window->show();
    // Pump lets the shown window handle its pending events before the test clicks or reads
    // anything.
    test::Pump();
  }
  void TearDown() override {
    // The window goes first and the responder is cleared after it, so nothing raised while the
    // window closes leaks into the next test.
    window.reset();
    test::Responder().Clear();
  }
  std::string Cell(const char* grid, int row, int column) {
    auto* view = test::FindAs<QTableView>(window.get(), grid);
    return ui::FromQString(view->model()->index(row, column).data().toString());
  }
  // The count includes the empty last row the grid keeps, so a grid with nothing captured reports
  // 1.
  int Rows(const char* grid) { return test::FindAs<QTableView>(window.get(), grid)->model()->rowCount(); }
  // The display tick, as the timer runs it.
  void Tick() { window->TimerStringTimer(); }
  // Writes row 0 of the trigger grid from column 0 onward; cells beyond the given strings keep
  // their text.
  void SetTrigger(const std::vector<std::string>& cells) {
    auto* grid = test::FindAs<QTableWidget>(window.get(), "GridTrigger");
    for (std::size_t c = 0; c < cells.size(); ++c) grid->item(0, static_cast<int>(c))->setText(QString::fromStdString(cells[c]));
  }
};

TEST_F(MonitorWindow, CapturesMixedKindsThroughLogCanFrame) {
  LogCanFrame(Frame(0x181, {1, 2}), K::PcClock, 0);
  Tick();
  // The window opens stopped, so this frame is dropped rather than stored.
  EXPECT_EQ(Rows("MonitorGrid"), 1) << "stopped: nothing captured, only the empty last row";

  test::Click(window.get(), "BStop");
  EXPECT_EQ(test::Text(window.get(), "BStop"), "Stop");
  EXPECT_FALSE(test::Find(window.get(), "BSortFilter")->isVisible()) << "sorting only while stopped";
  // A driver time of 65123456 is shown as 65.123456, that is, the value divided by one million
  // with six decimals.
  LogCanFrame(Frame(0x181, {1, 2}), K::DriverTime, 65123456);
  // An identifier above the 11-bit range appears with eight digits (00012345), while 0x181 appears
  // with four (0181).
  LogCanFrame(Frame(0x12345, {0xAB}), K::Own | K::PcClock, 0);
  LogCanFrame(Frame(0x55), K::Error | K::PcClock, 0);
  LogCanFrame(Frame(0x200), K::Remote | K::PcClock, 0);
  Tick();
  // Four captured frames plus the empty last row.
  ASSERT_EQ(Rows("MonitorGrid"), 5);
  EXPECT_EQ(Cell("MonitorGrid", 0, 0), "65.123456");
  EXPECT_EQ(Cell("MonitorGrid", 0, 1), "0181");
  // Column 4 holds the first data byte, so column 5 is the second byte of {1, 2}.
  EXPECT_EQ(Cell("MonitorGrid", 0, 5), "02");
  EXPECT_EQ(Cell("MonitorGrid", 1, 1), "00012345");
  EXPECT_EQ(Cell("MonitorGrid", 1, 3), "TX");
  EXPECT_EQ(Cell("MonitorGrid", 2, 3), "ERR");
  EXPECT_EQ(Cell("MonitorGrid", 2, 1), "");
  EXPECT_EQ(Cell("MonitorGrid", 3, 3), "RTR");
  EXPECT_EQ(Cell("MonitorGrid", 0, 3), "RX");

  auto* filter = test::FindAs<QListView>(window.get(), "Filter");
  // One entry per identifier seen, in arrival order: 0181, 00012345, the error entry at index 2,
  // and 0200.
  ASSERT_EQ(filter->model()->rowCount(), 4);
  EXPECT_EQ(ui::FromQString(filter->model()->index(2, 0).data().toString()), "ERROR");

  // Unchecking 0181 keeps its frames out.
  filter->model()->setData(filter->model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  LogCanFrame(Frame(0x181, {9}), K::PcClock, 0);
  Tick();
  // Still 5 rows, because the unchecked 0181 entry kept the new frame out.
  EXPECT_EQ(Rows("MonitorGrid"), 5);
  // The first click unchecks every entry and relabels the button "All"; the second click checks
  // them all again, 0181 included.
  test::Click(window.get(), "Bfil");
  EXPECT_EQ(test::Text(window.get(), "Bfil"), "All");
  EXPECT_EQ(filter->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  test::Click(window.get(), "Bfil");
  EXPECT_EQ(filter->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);

  // Display modes apply to rows shown afterwards.
  test::Click(window.get(), "BDecHex");
  test::Click(window.get(), "BtimeType");
  EXPECT_EQ(test::Text(window.get(), "BDecHex"), "Hex");
  EXPECT_EQ(test::Text(window.get(), "BtimeType"), "hh:mm:ss.ms");
  // In decimal and clock mode, 0x181 shows as 385, and 65123456 (65.123456 s, which is 1 min
  // 5.123456 s) ends in "05.123.456".
  LogCanFrame(Frame(0x181, {5, 6}), K::SinceRef | K::Own, 65123456);
  Tick();
  EXPECT_EQ(Cell("MonitorGrid", 0, 1), "0181") << "an earlier row keeps its mode";
  // The new frame lands in row 4 because the filtered frame at 0x181 added no row.
  EXPECT_EQ(Cell("MonitorGrid", 4, 1), "385");
  EXPECT_EQ(Cell("MonitorGrid", 4, 6), "p");
  const std::string time = Cell("MonitorGrid", 4, 0);
  ASSERT_GE(time.size(), 10U);
  EXPECT_EQ(time.substr(time.size() - 10), "05.123.456") << time;
  test::CheckLayout(window.get(), "MonitorCanbusRows");

  test::Click(window.get(), "Boverview");
  EXPECT_TRUE(test::Find(window.get(), "MonitorGridOver")->isVisible());
  EXPECT_FALSE(test::Find(window.get(), "MonitorGrid")->isVisible());
  EXPECT_EQ(test::Text(window.get(), "Boverview"), "Scroll");
  // The overview keeps one row per identifier, holding that identifier's latest frame.
  EXPECT_EQ(Rows("MonitorGridOver"), 5) << "0181, 00012345, ERR, 0200 and the empty row";
  EXPECT_EQ(Cell("MonitorGridOver", 0, 1), "385") << "the latest 0x181 frame";
  test::CheckLayout(window.get(), "MonitorCanbusOverview");
  test::Click(window.get(), "Boverview");

  // Reset empties both grids down to their empty last row.
  test::Click(window.get(), "Breset");
  EXPECT_EQ(Rows("MonitorGrid"), 1);
  EXPECT_EQ(Rows("MonitorGridOver"), 1);
  // A second click stops the capture, and the label goes back to "Start".
  test::Click(window.get(), "BStop");
  EXPECT_EQ(test::Text(window.get(), "BStop"), "Start");
}

TEST_F(MonitorWindow, TriggerMarksItsFrameAndEndsAfterThePostCount) {
  // The cells are the identifier, then data bytes 0 to 7: match 0181 with byte 1 equal to 05, and
  // any value (X) elsewhere.
  SetTrigger({"0181", "X", "05", "X", "X", "X", "X", "X", "X"});
  EXPECT_TRUE(window->TriggerValid());
  test::FindAs<QLineEdit>(window.get(), "EPreFrame")->setText("3");
  test::FindAs<QLineEdit>(window.get(), "EPostFrame")->setText("2");
  test::Click(window.get(), "Btrigger");
  // While the trigger is armed and waiting, BStop reads "Wait".
  EXPECT_EQ(test::Text(window.get(), "BStop"), "Wait");
  for (std::uint8_t i = 0; i < 6; ++i) LogCanFrame(Frame(0x181, {i, 0}), K::PcClock, 0);
  Tick();
  // Six frames arrive before the trigger, but only the last three (data 3, 4, 5) are kept, plus
  // the empty row.
  EXPECT_EQ(Rows("MonitorGrid"), 4) << "only the last 3 frames before the trigger";
  LogCanFrame(Frame(0x181, {0x77, 0x05}), K::PcClock, 0);  // the trigger
  // Four frames follow the trigger, but the post count of 2 keeps only data 10 and 11.
  for (std::uint8_t i = 10; i < 14; ++i) LogCanFrame(Frame(0x181, {i, 0}), K::PcClock, 0);
  ASSERT_TRUE(test::WaitFor([&] { return test::Text(window.get(), "BStop") == "TRIG"; }))
      << "the fired trigger reaches the window through the hand-off";
  Tick();
  // 3 pre-trigger frames, the trigger frame, 2 after it, then the end mark.
  ASSERT_EQ(Rows("MonitorGrid"), 7);
  // Row 3 follows the three pre-trigger rows and holds the trigger frame, with first byte 77,
  // filled light green.
  EXPECT_EQ(Cell("MonitorGrid", 3, 4), "77");
  EXPECT_EQ(test::FindAs<QTableView>(window.get(), "MonitorGrid")->model()->index(3, 0).data(Qt::BackgroundRole).value<QColor>(),
            QColor(0x80, 0xFF, 0x80));
  // Row 5 is the second post frame, 11 = 0x0B; frames 12 and 13 came after the capture ended.
  EXPECT_EQ(Cell("MonitorGrid", 5, 4), "0B");
  EXPECT_EQ(Cell("MonitorGrid", 6, 0), "end triggered");
  EXPECT_EQ(test::FindAs<QProgressBar>(window.get(), "GaugePostTrig")->value(), 2);
  // Once the trigger fires, the trigger grid's identifier cell also turns green.
  EXPECT_EQ(test::FindAs<QTableWidget>(window.get(), "GridTrigger")->item(0, 0)->background().color(),
            QColor(0x80, 0xFF, 0x80));
  test::CheckLayout(window.get(), "MonitorCanbusTrigger");

  LogCanFrame(Frame(0x181, {0x01}), K::PcClock, 0);
  Tick();
  EXPECT_EQ(Rows("MonitorGrid"), 7) << "an ended capture stays ended";
}

// The grids as painted: the trigger frame's row filled light green, its texts
// drawn on the green, the other rows on the grid's own background.
TEST_F(MonitorWindow, TheTriggerFramesRowIsPaintedGreenInBothGrids) {
  // The pattern matches on the identifier alone; every data byte is a don't-care.
  SetTrigger({"07E5", "X", "X", "X", "X", "X", "X", "X", "X"});
  test::FindAs<QLineEdit>(window.get(), "EPreFrame")->setText("3");
  test::FindAs<QLineEdit>(window.get(), "EPostFrame")->setText("2");
  test::Click(window.get(), "Btrigger");
  for (std::uint8_t i = 0; i < 3; ++i) LogCanFrame(Frame(0x181, {i}), K::PcClock, 0);
  LogCanFrame(Frame(0x7E5, {0x77}), K::PcClock, 0);
  for (std::uint8_t i = 3; i < 5; ++i) LogCanFrame(Frame(0x181, {i}), K::PcClock, 0);
  ASSERT_TRUE(test::WaitFor([&] { return test::Text(window.get(), "BStop") == "TRIG"; }));
  Tick();
  // Rows 0 to 2 hold the three pre-trigger frames of 0x181, so row 3 is the trigger frame.
  ASSERT_EQ(Cell("MonitorGrid", 3, 1), "07E5");

  const QColor green(0x80, 0xFF, 0x80);
  // Row 3 of the grid holds the trigger frame; the overview's second row is its identifier's.
  const struct {
    const char* grid;
    int triggerRow, otherRow;
  } grids[] = {{"MonitorGrid", 3, 2}, {"MonitorGridOver", 1, 0}};
  for (const auto& g : grids) {
    SCOPED_TRACE(g.grid);
    if (std::string(g.grid) == "MonitorGridOver") {
      test::Click(window.get(), "Boverview");
      test::Pump();  // laid out at its full width
    }
    auto* view = test::FindAs<QTableView>(window.get(), g.grid);
    ASSERT_TRUE(view->isVisible());
    // Column 11 must lie wholly inside the viewport, or the grabbed image would not contain the
    // pixels checked there.
    ASSERT_GE(view->viewport()->width(), view->columnViewportPosition(11) + view->columnWidth(11));
    const QImage painted = view->viewport()->grab().toImage();
    const QColor base = view->palette().color(QPalette::Base);
    // If the base colour were green, the fill checks below would pass on any row.
    ASSERT_NE(base, green);
    for (int column : {1, 3, 4, 11}) {
      SCOPED_TRACE(column);
      // The cell's right end, away from its text (drawn from its left).
      const QRect cell = view->visualRect(view->model()->index(g.triggerRow, column));
      const QPoint clear(cell.right() - 3, cell.center().y());
      EXPECT_EQ(painted.pixelColor(clear), green);
      const QRect other = view->visualRect(view->model()->index(g.otherRow, column));
      // The same spot in a row that is not the trigger row must show the plain base colour.
      EXPECT_EQ(painted.pixelColor(other.right() - 3, other.center().y()), base);
      // Text drawn over the fill: dark pixels in the green cell's left part.
      if (column == 11) continue;  // no text there
      int dark = 0;
      // Counts dark pixels, with lightness under 128, across the left half of the green cell.
      for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x < cell.left() + cell.width() / 2; ++x)
          if (painted.pixelColor(x, y).lightness() < 128) ++dark;
      EXPECT_GT(dark, 3) << "the cell's text is not on the green";
    }
  }
  // Switches back to the scrolling grid.
  test::Click(window.get(), "Boverview");
}

TEST_F(MonitorWindow, ArmingChecksItsCountsAndTriggerTexts) {
  auto* pre = test::FindAs<QLineEdit>(window.get(), "EPreFrame");
  auto* post = test::FindAs<QLineEdit>(window.get(), "EPostFrame");
  auto* trigger = test::FindAs<QPushButton>(window.get(), "Btrigger");
  pre->setText("99999");
  test::Click(window.get(), "Btrigger");
  // Arming clamps the pre-trigger count: 99999 becomes 30000, and the pre-trigger gauge takes that
  // as its maximum.
  EXPECT_EQ(pre->text(), "30000");
  EXPECT_EQ(test::FindAs<QProgressBar>(window.get(), "GaugePreTrig")->maximum(), 30000);

  // Typing in a count edit switches the trigger off; an empty count refuses to arm.
  pre->clear();
  // setText does not emit textEdited, which Qt sends only for user edits, so the signal is emitted
  // by hand to act as typing.
  Q_EMIT pre->textEdited(QString());
  EXPECT_FALSE(trigger->isChecked());
  test::Click(window.get(), "Btrigger");
  EXPECT_FALSE(trigger->isChecked());
  // The refused arm shows exactly one message box.
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1U);
  post->setText("10");

  test::Responder().Clear();
  // "G1" in the byte-0 cell is not accepted: one "Frame Error" box with the error icon, and the
  // identifier cell turns red.
  SetTrigger({"0181", "G1"});
  ASSERT_EQ(test::Responder().Records().size(), 1U);
  EXPECT_EQ(test::Responder().Records()[0].text, "Frame Error");
  EXPECT_EQ(test::Responder().Records()[0].icon, ui::MsgIcon::Error);
  EXPECT_FALSE(window->TriggerValid());
  EXPECT_EQ(test::FindAs<QTableWidget>(window.get(), "GridTrigger")->item(0, 0)->background().color(), QColor(Qt::red));
  pre->setText("5");
  // Arming still succeeds with the invalid pattern, but the matching-looking frame leaves BStop at
  // "Wait".
  test::Click(window.get(), "Btrigger");
  LogCanFrame(Frame(0x181, {0x00, 0x01}), K::PcClock, 0);
  Tick();
  EXPECT_EQ(test::Text(window.get(), "BStop"), "Wait") << "an invalid pattern never fires";
  // A single digit "1" is a valid byte, and the cell keeps the text as typed.
  SetTrigger({"0181", "1"});
  EXPECT_TRUE(window->TriggerValid());
  EXPECT_EQ(test::FindAs<QTableWidget>(window.get(), "GridTrigger")->item(1 - 1, 1)->text(), "1");
}

TEST_F(MonitorWindow, SavesTheGridAsATextLog) {
  test::WorkDir dir(false);
  // The caption hook's text becomes the first header line, after "; ".
  MonitorWindowHooks().MainCaption = [] { return std::string("Corvan 1.0"); };
  // The adapter arguments are saved so they can be restored; bit-rate code 4 appears in the header
  // as "Baudrate=500 Kbps".
  const AdapterOpenArgs adapter = CanFrontEnd::AdapterArgs;
  CanFrontEnd::AdapterArgs.bitRate = 4;
  test::Click(window.get(), "BStop");
  // A driver time of 1500 is saved as 0.001500.
  LogCanFrame(Frame(0x181, {0x12}), K::DriverTime, 1500);
  LogCanFrame(Frame(0x7), K::Error | K::PcClock, 0);
  Tick();
  // The queued path is what the save dialog returns.
  test::Responder().QueueFile(dir / "log.txt");
  test::Click(window.get(), "Bsave");
  // The hooks and adapter arguments are restored before any assertion, since a failing ASSERT
  // returns early and would leave them changed.
  MonitorWindowHooks() = MonitorHooks{};
  CanFrontEnd::AdapterArgs = adapter;
  std::ifstream in(dir / "log.txt", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> lines;
  // Splits on CRLF; text after the last CRLF is not collected, so every expected line must end in
  // CRLF.
  for (std::size_t at = 0, next; (next = all.find("\r\n", at)) != std::string::npos; at = next + 2)
    lines.push_back(all.substr(at, next - at));
  // Three header lines, the column heading, two frames, and the empty row written as bare
  // semicolons.
  ASSERT_EQ(lines.size(), 7U) << all;
  EXPECT_EQ(lines[0], "; Corvan 1.0");
  EXPECT_EQ(lines[1].rfind("; Date: ", 0), 0U);
  EXPECT_NE(lines[1].find("  Hour: "), std::string::npos);
  EXPECT_NE(lines[2].find("  Time Type: Absolute  Time Format: SS.MS"), std::string::npos);
  EXPECT_EQ(lines[2].rfind("; Baudrate=500 Kbps  Time Type: ", 0), 0U) << lines[2];
  EXPECT_EQ(lines[3], "Time(ms);ID;Len;Type;Data0;Data1;Data2;Data3;Data4;Data5;Data6;Data7;");
  EXPECT_EQ(lines[4], "0.001500;0181;1;RX;12;;;;;;;;");
  // The error row's time comes from the PC clock and varies, so the comparison starts at the first
  // ';'.
  EXPECT_EQ(lines[5].substr(lines[5].find(';')), ";;;ERR;;;;;;;;;");
  EXPECT_EQ(lines[6], ";;;;;;;;;;;;");
}

TEST_F(MonitorWindow, StopMonitorStopsARunningCaptureOnlyAndIsPostedFromOtherThreads) {
  // On a window that is already stopped, StopMonitor changes nothing and the window stays visible.
  window->StopMonitor();
  EXPECT_TRUE(window->isVisible()) << "already stopped: nothing";
  test::Click(window.get(), "BStop");
  // Called off the GUI thread, the stop reaches the window later, so WaitFor pumps until it hides;
  // afterwards the capture is stopped and the display timer is idle.
  std::thread([&] { window->StopMonitor(); }).join();
  ASSERT_TRUE(test::WaitFor([&] { return !window->isVisible(); }));
  EXPECT_EQ(test::Text(window.get(), "BStop"), "Start");
  EXPECT_FALSE(window->TimerString->isActive());
}

}  // namespace
