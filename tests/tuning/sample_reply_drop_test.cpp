// Sample replies the receive side had to drop (its queue keeps the last four
// between two engine calls) must not shift the samples that follow.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/tuning/tuning_test_support.h"
#include "tuning/sensor_teaching_model.h"

namespace {

using tuning_test::Reply;

TEST(SampleReplyDrop, DroppedBemfRepliesTakeTheirRequestsWithThem) {
  tuning::SensorTeachingModel m;
  // Six BEMF requests (pairs 0-5) outstanding; their six replies arrive
  // before the next call, so the first two are dropped.
  for (int i = 0; i < 6; ++i) m.pendingSamples.push_back({15, 0, i});
  for (int i = 0; i < 6; ++i)
    m.replies.Push(Reply(tuning::kSensorObject, 15, static_cast<std::uint16_t>(100 + i), static_cast<std::uint16_t>(200 + i)));
  m.DrainReplies();
  const std::vector<std::pair<int, int>> expected{{4, 102}, {5, 202}, {6, 103}, {7, 203},
                                                   {8, 104}, {9, 204}, {10, 105}, {11, 205}};
  EXPECT_EQ(m.BemfSeries, expected);
  EXPECT_TRUE(m.pendingSamples.empty());
}

TEST(SampleReplyDrop, ADroppedPollReplyLeavesTheSampleRequestsAlone) {
  tuning::SensorTeachingModel m;
  m.pendingSamples.push_back({14, 2, 7});
  m.TraceChannel = 2;
  for (std::uint8_t sub : {std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{5}, std::uint8_t{6}})
    m.replies.Push(Reply(tuning::kSensorObject, sub, 0, 0));
  m.replies.Push(Reply(tuning::kSensorObject, 14, 0x4000, 0x8000));  // drops the reply of sub 3
  m.DrainReplies();
  // Channel 2, pair 7: x 14 and 15, a quarter and half a turn.
  const std::vector<std::pair<int, int>> expected{{14, 90}, {15, 180}};
  EXPECT_EQ(m.AngleSeries[1], expected);
}

}  // namespace
