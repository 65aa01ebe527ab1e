#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <fstream>
#include <memory>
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

}  // namespace
