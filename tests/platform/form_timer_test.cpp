#include <gtest/gtest.h>

#include "platform/ui/form_timer.h"
#include "tests/support/window_test.h"

namespace {

// The link's status timer is switched on at every status the other side
// sends, as often as its own interval: a switch that started the interval
// afresh kept it from ever firing.
TEST(FormTimer, SwitchedOnWhileRunningKeepsItsBeat) {
  FormTimer timer(nullptr, "Beat", 60000, false);
  timer.setTimerType(Qt::PreciseTimer);  // a coarse one may move its end by 5 % of the interval
  timer.SetEnabled(true);
  ASSERT_TRUE(timer.isActive());
  ASSERT_TRUE(test::WaitFor([&] { return timer.remainingTime() >= 0 && timer.remainingTime() <= 59800; }));
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.isActive());
  EXPECT_LE(timer.remainingTime(), 59800) << "switching on a running timer started its interval again";

  timer.SetEnabled(false);
  EXPECT_FALSE(timer.isActive());
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.isActive());
  // Stopped behind the flag's back: switching on starts it again.
  timer.stop();
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.isActive());
}

}  // namespace
