#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "platform/os/timer_thread.h"
#include "tests/diagnostics/bus_tools/test_frames.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

double Ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// An IXXAT CSV export written by hand: the file trigger 3A0 (byte 7 FF) at
// 1.000 s, then 18B twice (resent as 18C), one 200 (not resent) and a row
// whose length is not a number (skipped).
const char* const kTrace =
    "\"No\";\"Abs\";\"Time\";\"Ch\";\"ID\";\"DLC\";\"Type\";\"Data\"\r\n"
    "\"1\";\"a\";\"00:00:01.000\";\"1\";\"3A0\";\"8\";\"D\";\"00 00 00 00 00 00 00 FF\"\r\n"
    "\"2\";\"a\";\"00:00:01.010\";\"1\";\"18B\";\"2\";\"D\";\"11 22\"\r\n"
    "\"3\";\"a\";\"00:00:01.020\";\"1\";\"200\";\"1\";\"D\";\"33\"\r\n"
    "\"4\";\"a\";\"00:00:01.030\";\"1\";\"18B\";\"x\";\"D\";\"44\"\r\n"
    "\"5\";\"a\";\"00:00:01.040\";\"1\";\"18B\";\"1\";\"D\";\"55\"\r\n";

struct Sent {
  CanFrame frame;
  double atMs;
};

TEST(ReplyTraceWindow, LoadsArmsAndResendsAfterTheOnlineTrigger) {
  test::WorkDir dir(false);
  {
    std::ofstream(dir / "trace.csv", std::ios::binary) << kTrace;
  }
  const std::uint8_t reinit = AdapterReinitDone;
  const std::uint8_t open = CanFrontEnd::AdapterOpen.load();
  AdapterReinitDone = 1;  // no adapter restart in this test
  CanFrontEnd::AdapterOpen.store(1);
  std::vector<Sent> sent;
  ReplayWindowHooks().Transmit = [&sent](const CanFrame& frame) { sent.push_back({frame, Ms()}); };

  auto window = std::make_unique<TFReplyTrace>();
  window->show();
  test::Pump();
  test::Responder().QueueFile(dir / "trace.csv");
  test::Click(window.get(), "BLoad");
  EXPECT_EQ(test::Text(window.get(), "LtotFrames"), "6");
  EXPECT_EQ(test::Text(window.get(), "LframeToSend"), "2");
  EXPECT_EQ(test::Text(window.get(), "LtriggerRow"), "0");
  auto* trigger = test::FindAs<QPushButton>(window.get(), "Btrigger");
  ASSERT_TRUE(trigger->isEnabled());
  test::Click(window.get(), "Btrigger");
  EXPECT_EQ(trigger->text(), "TRIGGER ON");
  EXPECT_FALSE(test::Find(window.get(), "BLoad")->isEnabled());
  test::CheckLayout(window.get(), "ReplyTraceArmed");

  TFReplyTrace::Receive(test::Frame(0x3D0, {0, 0, 0, 0, 0, 0, 0, 0xFE}));
  test::Pump();
  EXPECT_TRUE(sent.empty()) << "no online trigger yet";
  const double triggerAt = Ms();
  TFReplyTrace::Receive(test::Frame(0x3D0, {0, 0, 0, 0, 0, 0, 0, 0xFF}));
  ASSERT_TRUE(test::WaitFor([&] { return sent.size() == 2; }));
  EXPECT_EQ(sent[0].frame.identifier, 0x18CU);
  EXPECT_EQ(sent[0].frame.data[1], 0x22);
  EXPECT_EQ(sent[1].frame.identifier, 0x18CU);
  EXPECT_GE(sent[0].atMs - triggerAt, 10.0) << "never before its recorded offset";
  EXPECT_GE(sent[1].atMs - triggerAt, 40.0);
  EXPECT_EQ(window->FramesSent(), 0U) << "armed again for the next online trigger";
  EXPECT_EQ(trigger->text(), "TRIGGER ON");

  // The next online trigger sends the whole selection again.
  TFReplyTrace::Receive(test::Frame(0x3D0, {0, 0, 0, 0, 0, 0, 0, 0xFF}));
  ASSERT_TRUE(test::WaitFor([&] { return sent.size() == 4; }));

  test::Click(window.get(), "Btrigger");
  EXPECT_EQ(trigger->text(), "TRIGGER OFF");
  window->FormClose(nullptr);
  EXPECT_EQ(window->ReplayTimerThread() != nullptr, true) << "a user's close keeps the replay";
  window.reset();
  ReplayWindowHooks() = ReplayHooks{};
  AdapterReinitDone = reinit;
  CanFrontEnd::AdapterOpen.store(open);
}

// Cells are read as typed: a lower-case "x" is no wildcard but an unreadable
// cell, while hexadecimal digits read in either case. Each row edits one cell
// of the presets and loads the trace above.
TEST(ReplyTraceWindow, CellsAreReadAsTyped) {
  test::WorkDir dir(false);
  {
    std::ofstream(dir / "trace.csv", std::ios::binary) << kTrace;
  }
  const std::uint8_t reinit = AdapterReinitDone;
  const std::uint8_t open = CanFrontEnd::AdapterOpen.load();
  AdapterReinitDone = 1;
  CanFrontEnd::AdapterOpen.store(1);
  struct Case {
    const char* grid;
    int row, column;
    const char* text;
    const char* triggerRow;
    const char* toSend;
  } cases[] = {
      {"GridTrigger", 0, 8, "ff", "0", "2"},
      {"GridTrigger", 0, 0, "3a0", "0", "2"},
      {"GridTrigger", 0, 0, "x", "NONE", "0"},
      {"GridTrigger", 0, 1, "x", "NONE", "0"},
      {"GridTrigger", 1, 0, "x", "NONE", "0"},
      {"GridTrigger", 0, 0, "X", "0", "2"},  // the first frame triggers
      {"GridResend", 0, 0, "18b", "0", "2"},
      {"GridResend", 0, 0, "x", "0", "0"},
      {"GridResend", 0, 0, "X", "0", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grid) + " " + c.text);
    auto window = std::make_unique<TFReplyTrace>();
    window->show();
    test::Pump();
    test::FindAs<QTableWidget>(window.get(), c.grid)->item(c.row, c.column)->setText(c.text);
    test::Responder().QueueFile(dir / "trace.csv");
    test::Click(window.get(), "BLoad");
    EXPECT_EQ(test::Text(window.get(), "LtriggerRow"), c.triggerRow);
    EXPECT_EQ(test::Text(window.get(), "LframeToSend"), c.toSend);
    EXPECT_EQ(test::FindAs<QPushButton>(window.get(), "Btrigger")->isEnabled(),
              std::string(c.triggerRow) != "NONE" && std::string(c.toSend) != "0");
  }

  // The online trigger too: "x" in its byte 7 waits for the byte the cell
  // cannot name, so no frame triggers and nothing is sent.
  std::vector<CanFrame> sent;
  ReplayWindowHooks().Transmit = [&sent](const CanFrame& frame) { sent.push_back(frame); };
  auto window = std::make_unique<TFReplyTrace>();
  window->show();
  test::Pump();
  test::FindAs<QTableWidget>(window.get(), "GridTriggerOnline")->item(0, 8)->setText("x");
  test::Responder().QueueFile(dir / "trace.csv");
  test::Click(window.get(), "BLoad");
  test::Click(window.get(), "Btrigger");
  ASSERT_EQ(test::FindAs<QPushButton>(window.get(), "Btrigger")->text(), "TRIGGER ON");
  TFReplyTrace::Receive(test::Frame(0x3D0, {0, 0, 0, 0, 0, 0, 0, 0x12}));
  test::Pump();
  EXPECT_EQ(ReplayOnlineInstance().trigger.State(), 0) << "not met";
  // Typed as "X" it is the wildcard, and the same frame triggers.
  test::FindAs<QTableWidget>(window.get(), "GridTriggerOnline")->item(0, 8)->setText("X");
  TFReplyTrace::Receive(test::Frame(0x3D0, {0, 0, 0, 0, 0, 0, 0, 0x12}));
  ASSERT_TRUE(test::WaitFor([&] { return sent.size() == 2; }));
  test::Click(window.get(), "Btrigger");
  window.reset();
  ReplayWindowHooks() = ReplayHooks{};
  AdapterReinitDone = reinit;
  CanFrontEnd::AdapterOpen.store(open);
}

// At every opening the keyboard is in the file trigger's ID, selected: a
// typed identifier replaces it, also when the last opening ended in a data
// byte of another grid.
TEST(ReplyTraceWindow, EachOpeningTypesTheTriggersId) {
  auto window = std::make_unique<TFReplyTrace>();
  auto* trigger = test::FindAs<QTableWidget>(window.get(), "GridTrigger");
  const std::string ids[] = {"181", "2A0", "3"};
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening + 1));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return test::HoldsTheKeyboard(window.get()); }));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::focusWidget() == trigger; }))
        << "the keyboard is in " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(trigger->currentRow(), 0);
    EXPECT_EQ(trigger->currentColumn(), 0);
    EXPECT_EQ(trigger->selectedItems(), QList<QTableWidgetItem*>{trigger->item(0, 0)}) << "the ID alone is selected";
    test::TypeInto(window.get(), QString::fromStdString(ids[opening]));
    test::PressKeyIn(window.get(), Qt::Key_Return);
    test::Pump();
    EXPECT_EQ(test::Cell(trigger, 0, 0), ids[opening]) << "typed over the ID";
    EXPECT_EQ(test::Cell(trigger, 0, 1), "X") << "no byte took the ID";
    // Left elsewhere: byte B0, then the online trigger's B3.
    if (opening == 0) {
      trigger->setCurrentCell(0, 1);
    } else {
      auto* online = test::FindAs<QTableWidget>(window.get(), "GridTriggerOnline");
      online->setFocus();
      online->setCurrentCell(1, 3);
    }
    test::CloseByWindowSystem(window.get());
    ASSERT_TRUE(test::WaitFor([&] { return !window->isVisible(); }));
  }
  window.reset();
}

}  // namespace
