// The trace replay and the free messages behind the PEAK stand-in driver,
// against the simulator's traffic service: one service sends the online
// trigger, another records what the program puts on the bus and when.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "diagnostics/bus_tools/free_msg_form.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "sim/traffic.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

using namespace std::chrono_literals;

class ReplayFreeMsgEndToEnd : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    // The global is saved here and restored in TearDown, so later tests see its old value.
    reinit_ = AdapterReinitDone;
    AdapterReinitDone = 1;  // the adapter is open at its bit rate already
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
    ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0);  // 500 kbit/s
    sim::TrafficConfig config;
    config.bitRate = 500000;
    recorder_ = std::make_unique<sim::TrafficService>(config);
    std::string error;
    ASSERT_TRUE(recorder_->Start(bus_, &error)) << error;
  }
  void TearDown() override {
    CanFrontEnd::ResetForTesting();
    recorder_.reset();
    AdapterReinitDone = reinit_;
    DriverEndToEnd::TearDown();
  }

  // Keeps the recorder's heard order, so index 0 is the earliest frame with that identifier.
  std::vector<sim::HeardFrame> HeardWithId(std::uint32_t id) const {
    std::vector<sim::HeardFrame> out;
    for (const sim::HeardFrame& h : recorder_->Heard())
      if (h.frame.id == id) out.push_back(h);
    return out;
  }

  std::uint8_t reinit_ = 0;
  std::unique_ptr<sim::TrafficService> recorder_;
};

// An IXXAT CSV export written by hand: the file trigger 3A0 (byte 7 FF) at
// 1.000 s, then 18B at +10 ms and +40 ms (resent as 18C by the grid's preset)
// and a 200 at +20 ms that is not resent.
const char* const kTrace =
    "\"No\";\"Abs\";\"Time\";\"Ch\";\"ID\";\"DLC\";\"Type\";\"Data\"\r\n"
    "\"1\";\"a\";\"00:00:01.000\";\"1\";\"3A0\";\"8\";\"D\";\"00 00 00 00 00 00 00 FF\"\r\n"
    "\"2\";\"a\";\"00:00:01.010\";\"1\";\"18B\";\"2\";\"D\";\"11 22\"\r\n"
    "\"3\";\"a\";\"00:00:01.020\";\"1\";\"200\";\"1\";\"D\";\"33\"\r\n"
    "\"4\";\"a\";\"00:00:01.040\";\"1\";\"18B\";\"1\";\"D\";\"55\"\r\n";

TEST_F(ReplayFreeMsgEndToEnd, ReplaySendsTheRenamedSelectionAfterTheOnlineTriggerNoneEarly) {
  test::WorkDir dir(false);
  { std::ofstream(dir / "trace.csv", std::ios::binary) << kTrace; }
  // Received frames are routed to the replay window so it can see the online trigger; the hook is
  // removed once the window is gone.
  SetElaboraCanHook([](const CanFrame& frame) { TFReplyTrace::Receive(frame); });
  auto window = std::make_unique<TFReplyTrace>();
  window->show();
  test::Pump();
  test::Responder().QueueFile(dir / "trace.csv");
  test::Click(window.get(), "BLoad");
  // Two frames are queued to send, the two 18B lines.
  ASSERT_EQ(test::Text(window.get(), "LframeToSend"), "2");
  test::Click(window.get(), "Btrigger");
  ASSERT_EQ(test::Text(window.get(), "Btrigger"), "TRIGGER ON");

  // A near miss (byte 7 FE) first, then the online trigger 3D0 with byte 7 FF.
  sim::TrafficConfig config;
  config.bitRate = 500000;
  sim::TrafficSingle nearMiss;
  nearMiss.at = 20ms;
  nearMiss.id = 0x3D0;
  nearMiss.length = 8;
  // The near miss differs from the trigger only in byte 7 and arrives first, at 20 ms, so firing
  // depends on that byte's value.
  nearMiss.data[7] = 0xFE;
  // The trigger is a copy, keeping identifier, length and data, with only its time (150 ms) and
  // byte 7 changed.
  sim::TrafficSingle trigger = nearMiss;
  trigger.at = 150ms;
  trigger.data[7] = 0xFF;
  config.singles = {nearMiss, trigger};
  sim::TrafficService sender(config);
  std::string error;
  ASSERT_TRUE(sender.Start(bus_, &error)) << error;

  // Waits until both resent frames have been heard.
  ASSERT_TRUE(test::WaitFor([&] { return HeardWithId(0x18C).size() >= 2; }, 10s));
  ASSERT_TRUE(sender.WaitUntilSent(5s));
  // Switches the trigger off before the window closes.
  test::Click(window.get(), "Btrigger");
  window->FormClose(nullptr);
  window.reset();
  SetElaboraCanHook(nullptr);

  std::int64_t triggerNs = -1;
  for (const sim::HeardFrame& h : recorder_->Heard())
    if (h.frame.id == 0x3D0 && h.frame.data[7] == 0xFF) triggerNs = h.frame.timeNs;
  ASSERT_GE(triggerNs, 0) << "the recorder heard the online trigger";
  const std::vector<sim::HeardFrame> resent = HeardWithId(0x18C);
  ASSERT_EQ(resent.size(), 2U) << "the whole selection, once";
  const struct {
    double offsetMs;
    std::vector<std::uint8_t> data;
  } expected[] = {{10, {0x11, 0x22}}, {40, {0x55}}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const canbus::BusFrame& f = resent[i].frame;
    ASSERT_EQ(f.length, expected[i].data.size());
    for (std::size_t b = 0; b < expected[i].data.size(); ++b) EXPECT_EQ(f.data[b], expected[i].data[b]);
    // The nanosecond difference times 1e-6 gives milliseconds; the first resend must come at least
    // 10 ms after the trigger, matching the 1.000 to 1.010 s gap in the trace.
    EXPECT_GE((f.timeNs - triggerNs) * 1e-6, expected[i].offsetMs) << "never before its recorded offset";
  }
  EXPECT_TRUE(HeardWithId(0x18B).empty()) << "sent under the new identifier only";
  EXPECT_TRUE(HeardWithId(0x200).empty()) << "not in the resend grid";
}

TEST_F(ReplayFreeMsgEndToEnd, FreeMessagesReachTheBusWithTheirIdentifiersAndEightBytes) {
  auto window = std::make_unique<TFCanOpenFreeMsg>();
  window->show();
  test::Pump();
  auto* grid = test::FindAs<QTableWidget>(window.get(), "GridFreeMsg");
  // Data cell c of a row is the hex of row*16+c; for example, row 1, cell 1 is 17, written "11",
  // so byte b holds row*16+b+1.
  const auto setRow = [grid](int row, const char* id, const char* period) {
    grid->item(row, 0)->setText(id);
    for (int c = 1; c <= 8; ++c) grid->item(row, c)->setText(QString::number(row * 16 + c, 16));
    grid->item(row, 9)->setText(period);
  };
  setRow(0, "181", "20");
  setRow(1, "1ABCDE0", "30");
  setRow(2, "7E", "0");  // once
  // The row buttons are named FreeMsgButton1 to FreeMsgButton3.
  for (int r = 0; r < 3; ++r) test::Click(window.get(), QString("FreeMsgButton%1").arg(r + 1));
  ASSERT_TRUE(window->RowButtons[2]->isChecked());

  // Until the once row's button went off and the periodic rows went out a few times more.
  ASSERT_TRUE(test::WaitFor([&] { return !window->RowButtons[2]->isChecked(); }, 10s));
  const std::size_t seen = HeardWithId(0x181).size();
  // Requires at least five more 0x181 frames after the once row finished, proving the periodic
  // rows keep sending.
  ASSERT_TRUE(test::WaitFor([&] { return HeardWithId(0x181).size() >= seen + 5; }, 10s));
  // Only the two periodic rows are switched off; the once row's button is already off.
  for (int r = 0; r < 2; ++r) test::Click(window.get(), QString("FreeMsgButton%1").arg(r + 1));
  window->FormClose(nullptr);
  window.reset();

  const struct {
    std::uint32_t id;
    bool extended;
    int row;
  } rows[] = {{0x181, false, 0}, {0x1ABCDE0, true, 1}, {0x7E, false, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const std::vector<sim::HeardFrame> heard = HeardWithId(r.id);
    ASSERT_FALSE(heard.empty());
    for (const sim::HeardFrame& h : heard) {
      // 0x1ABCDE0 needs more than 11 bits and must go out extended, while the other two must go
      // out standard.
      EXPECT_EQ((h.frame.flags & canbus::BusFrame::Extended) != 0, r.extended);
      ASSERT_EQ(h.frame.length, 8);
      for (int b = 0; b < 8; ++b) EXPECT_EQ(h.frame.data[b], r.row * 16 + b + 1);
    }
  }
  EXPECT_EQ(HeardWithId(0x7E).size(), 1U) << "the once-only row goes out once";
}

}  // namespace
