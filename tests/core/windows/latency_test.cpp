/*
 * Checks the latency helpers without a window. ClampLatency keeps a position within 10 to 200.
 * LatencyInterval gives a tenth of the setting, rounded down, but never below 1. The text helpers
 * format estimates with the separator passed in.
 */
#include "core/windows/latency.h"

#include <gtest/gtest.h>

namespace {

TEST(Latency, PositionsAndIntervals) {
  struct Case {
    std::int32_t position, setting;
    std::uint32_t interval;
  };
  // 19 still gives interval 1 while 20 gives 2, and 500 is clamped to 200.
  for (const Case& c : {Case{0, 10, 1}, Case{5, 10, 1}, Case{15, 15, 1}, Case{19, 19, 1}, Case{20, 20, 2},
                        Case{100, 100, 10}, Case{155, 155, 15}, Case{200, 200, 20}, Case{500, 200, 20}}) {
    EXPECT_EQ(ClampLatency(c.position), c.setting) << c.position;
    EXPECT_EQ(LatencyInterval(ClampLatency(c.position)), c.interval) << c.position;
  }
}

TEST(Latency, EstimateTexts) {
  EXPECT_EQ(EstimatedRateText(12, ','), "1,2x");
  EXPECT_EQ(EstimatedRateText(11, '.'), "1.1x");
  EXPECT_EQ(EstimatedRateText(10, ','), "1x");
  // A count of zero still reports one call, as 0,1x.
  EXPECT_EQ(EstimatedRateText(0, ','), "0,1x");  // at least one call
  EXPECT_EQ(EstimatedRateText(123, ','), "12,3x");
  // 100 ms on time: 0.1 s / 86400 s per day * 1e8 / 126 = 0.92.
  EXPECT_EQ(EstimatedBaseTimeText(0.1 / 86400.0, ','), "0,92x");
  EXPECT_EQ(EstimatedBaseTimeText(0.0, '.'), "0.00x");
}

}  // namespace
