/*
 * Tests the latency window against the shared engine globals MainTimerThread and LatencySetting.
 * The fixture gives each test a fresh timer thread with a 10 ms interval and an empty tick
 * handler. It deletes the thread afterwards and restores LatencySetting to its default, so one
 * test's setting can't leak into the next. One test moves the track bar and calls SetLatency,
 * checking the clamped setting and the interval written to the thread. The other checks that the
 * estimate labels appear only after a timer tick while the thread runs.
 */
#include "core/windows/latency_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include "core/windows/latency.h"
#include "core/engine/main_globals.h"
#include "tests/support/window_test.h"

namespace {

class LatencyFormTest : public ::testing::Test {
 protected:
  LatencyFormTest() {
    MainTimerThread = new os::TimerThread(true);
    MainTimerThread->Interval = 10;
    MainTimerThread->SetOnTimer([](os::TimerThread*) {});
  }
  ~LatencyFormTest() override {
    delete MainTimerThread;
    MainTimerThread = nullptr;
    LatencySetting = kLatencyDefault;
  }
  TFLatencyTask form;
};

TEST_F(LatencyFormTest, TrackBarSetsTheEngineInterval) {
  struct Case {
    int position, setting, interval;
  };
  // Position 0 is raised to the minimum of 10 with interval 1. Position 200 keeps 200 and gives
  // interval 20. Each case also checks that the selection end follows the setting.
  for (const Case& c : {Case{0, 10, 1}, Case{15, 15, 1}, Case{200, 200, 20}, Case{100, 100, 10}}) {
    form.TrackBar->setValue(c.position);
    EXPECT_EQ(form.TrackBar->value(), c.setting);
    EXPECT_EQ(LatencySetting, c.setting);
    EXPECT_EQ(form.SelectionEnd(), c.setting);
    EXPECT_EQ(MainTimerThread->Interval.load(), c.interval) << c.position;
  }
  // Values from outside the track range are clamped the same way: 5 becomes 10 and 900 becomes
  // 200.
  form.SetLatency(5);  // from a configuration file
  EXPECT_EQ(LatencySetting, 10);
  form.SetLatency(900);
  EXPECT_EQ(LatencySetting, 200);
}

TEST_F(LatencyFormTest, EstimatesShowOnlyWhileTheEngineRuns) {
  form.show();
  form.Timer1Timer();
  EXPECT_TRUE(form.LestimatedLatency->isHidden());
  MainTimerThread->SetRunning(1);
  form.Timer1Timer();
  // The thread is stopped before the checks, so the labels are seen as the running tick left them.
  MainTimerThread->SetRunning(0);
  EXPECT_FALSE(form.LestimatedLatency->isHidden());
  EXPECT_FALSE(form.LabelBaseTime->isHidden());
  form.ShowEstimates(12);
  const std::string rate = test::Text(&form, "LestimatedLatency");
  // The decimal separator follows the locale, so either a comma or a point is accepted.
  EXPECT_TRUE(rate == "1,2x" || rate == "1.2x") << rate;
  form.hide();
  // Estimates sent to a hidden form leave the label text as it was.
  form.ShowEstimates(30);  // not shown: nothing changes
  EXPECT_EQ(test::Text(&form, "LestimatedLatency"), rate);
  EXPECT_FALSE(form.Timer1->isActive());
}

}  // namespace
