// The CAN monitor's capture behind a stand-in adapter driver, fed by the
// simulator's traffic: every frame arrives, in counter order, with its kind.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "diagnostics/bus_tools/monitor_capture.h"
#include "diagnostics/bus_tools/monitor_display.h"
#include "sim/traffic.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "tests/support/window_test.h"

namespace {

using namespace std::chrono_literals;

// The store hook lambda captures nothing and reaches the current capture through this pointer;
// SetUp sets it before installing the hook, and TearDown clears it only after removing the hook.
MonitorCapture* g_capture = nullptr;

class MonitorTraffic : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    capture_ = std::make_unique<MonitorCapture>();
    // The Stopped flag is cleared before the hook can deliver any frame.
    capture_->Stopped.store(false);
    g_capture = capture_.get();
    CanMonitor::SetStoreHook([](const CanFrame& frame, std::uint16_t kind, double time) {
      g_capture->Store(frame, kind, time);
    });
  }
  void TearDown() override {
    CanFrontEnd::ResetForTesting();  // the receive thread stops storing before the capture goes
    // The hook is removed and the pointer cleared only after the front end is reset, so no
    // delivered frame can find g_capture null.
    CanMonitor::SetStoreHook(nullptr);
    g_capture = nullptr;
    DriverEndToEnd::TearDown();
  }

  std::unique_ptr<MonitorCapture> capture_;
  MonitorDisplay display_;
};

TEST_F(MonitorTraffic, SimulatorTrafficIsCapturedCompleteInCounterOrder) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0);  // 500 kbit/s
  sim::TrafficConfig config;
  config.bitRate = 500000;
  config.streams.push_back({.id = 0x181, .length = 8, .count = 3000});  // saturate
  config.streams.push_back({.id = 0x18FF0281, .extended = true, .length = 4, .period = 3ms, .count = 40});
  config.streams.push_back({.id = 0x201, .remote = true, .length = 0, .period = 5ms, .count = 10});
  // Three error frames are injected; they show as ERR rows and are counted in expected.
  config.errorsPerSecond = 200;
  config.errorCount = 3;
  sim::TrafficService traffic(config);
  std::string error;
  ASSERT_TRUE(traffic.Start(bus_, &error)) << error;
  // The program's own five frames carry their index in byte 0, so their TX rows can be checked in
  // send order.
  for (std::uint8_t i = 0; i < 5; ++i) {
    CanFrame frame = Frame(0x601, 8);
    frame.data[0] = i;
    ASSERT_EQ(CanFrontEnd::Transmit(1, frame), 0);
  }

  // Rows are grouped by kind text, then identifier, keeping arrival order within each list.
  std::map<std::string, std::map<std::uint32_t, std::vector<MonitorEntry>>> byType;
  std::size_t taken = 0;
  // 3000 + 40 + 10 simulated frames, 3 errors and 5 own frames: 3058 rows.
  const std::size_t expected = 3000 + 40 + 10 + 3 + 5;
  // The display tick, as the window's timer runs it.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        display_.Tick(*capture_);
        // taken carries over between ticks, so each tick files only the rows added since the last
        // one.
        for (; taken < display_.Rows().size(); ++taken) {
          const MonitorEntry& e = display_.Rows()[taken].entry;
          byType[MonitorTypeText(e.kind)][e.identifier].push_back(e);
        }
        return taken >= expected;
      },
      20s));
  // Even with every row shown, the service must also report all of its traffic sent before it is
  // stopped.
  ASSERT_TRUE(traffic.WaitUntilSent(5s));
  traffic.Stop();
  EXPECT_EQ(capture_->Dropped(), 0U);

  for (const auto& [id, count] : std::map<std::uint32_t, std::size_t>{{0x181, 3000}, {0x18FF0281, 40}}) {
    SCOPED_TRACE(id);
    const auto& rows = byType["RX"][id];
    ASSERT_EQ(rows.size(), count);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::uint32_t counter = 0;
      // Reads bytes 0 to 3 little-endian; for example, 01 02 00 00 gives 0x0201 = 513.
      for (int b = 0; b < 4; ++b) counter |= static_cast<std::uint32_t>(rows[i].data[b]) << (8 * b);
      // Row i must carry counter i, so a lost, duplicated or reordered frame fails here.
      ASSERT_EQ(counter, i) << "row " << i;
    }
  }
  EXPECT_EQ(byType["RTR"][0x201].size(), 10U);
  ASSERT_EQ(byType["TX"][0x601].size(), 5U);
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(byType["TX"][0x601][i].data[0], i);
  std::size_t errors = 0;
  // The error rows are summed over all identifiers, since the test does not fix which one they
  // carry.
  for (const auto& [id, rows] : byType["ERR"]) errors += rows.size();
  EXPECT_EQ(errors, 3U);
  // The last tick may have filed more rows than expected, and this catches any extra.
  EXPECT_EQ(taken, expected) << "nothing more than was sent";
}

}  // namespace
