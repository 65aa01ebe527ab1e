// Sample replies the receive side had to drop (only past its queue's
// capacity) must not shift the samples that follow; replies of a slow
// user-interface turn are never dropped.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/tuning/tuning_test_support.h"
#include "tuning/sensor_teaching_model.h"

namespace {

using tuning_test::Reply;

TEST(SampleReplyDrop, DroppedBemfRepliesTakeTheirRequestsWithThem) {
  tuning::SensorTeachingModel m;
  // More BEMF replies than the queue holds arrive before the next call
  // (the receive side ran far ahead): the first two are dropped, and so are
  // their requests.
  const int n = static_cast<int>(tuning::ReplyQueue::kCapacity) + 2;
  for (int i = 0; i < n; ++i) m.pendingSamples.push_back({15, 0, i});
  for (int i = 0; i < n; ++i)
    m.replies.Push(Reply(tuning::kSensorObject, 15, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(5000 + i)));
  m.DrainReplies();
  ASSERT_EQ(m.BemfSeries.size(), 2 * tuning::ReplyQueue::kCapacity);
  for (std::size_t k = 0; k < m.BemfSeries.size(); k += 2) {
    const int pair = static_cast<int>(k / 2) + 2;
    EXPECT_EQ(m.BemfSeries[k], std::make_pair(pair * 2, pair)) << k;
    EXPECT_EQ(m.BemfSeries[k + 1], std::make_pair(pair * 2 + 1, 5000 + pair)) << k;
  }
  EXPECT_TRUE(m.pendingSamples.empty());
}

TEST(SampleReplyDrop, ADroppedPollReplyLeavesTheSampleRequestsAlone) {
  tuning::SensorTeachingModel m;
  m.pendingSamples.push_back({14, 2, 7});
  m.TraceChannel = 2;
  // A full queue of poll replies; the sample reply pushes the oldest out.
  for (std::size_t i = 0; i < tuning::ReplyQueue::kCapacity; ++i)
    m.replies.Push(Reply(tuning::kSensorObject, static_cast<std::uint8_t>(3 + i % 4), 0, 0));
  m.replies.Push(Reply(tuning::kSensorObject, 14, 0x4000, 0x8000));
  m.DrainReplies();
  // Channel 2, pair 7: x 14 and 15, a quarter and half a turn.
  const std::vector<std::pair<int, int>> expected{{14, 90}, {15, 180}};
  EXPECT_EQ(m.AngleSeries[1], expected);
}

// The channel count's reply may come many calls after its request: the
// trace waits for it instead of ending before its first sample.
TEST(SampleReplyDrop, TheTraceWaitsForItsChannelCount) {
  tuning::SensorTeachingModel m;
  m.ControllerRelease = 45;
  m.FormShow();
  std::vector<tuning::TuningRequest> sent;
  auto call = [&](std::uint8_t phase = 0) {
    const auto out = m.Trasmission(0, phase, "");
    sent.insert(sent.end(), out.begin(), out.end());
    return out;
  };
  call();  // first poll; the link starts with the first decoded reply
  m.replies.Push(Reply(tuning::kSensorObject, 1, 0, 0));
  m.BGetGraphClick();
  EXPECT_EQ(call(), (std::vector<tuning::TuningRequest>{{56, 13}}));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(call().empty()) << i;
  EXPECT_TRUE(m.TraceActive);
  m.replies.Push(Reply(tuning::kSensorObject, 13, 2, 0));
  EXPECT_EQ(call(), (std::vector<tuning::TuningRequest>{{62, 0 * 256 + 2}}));
  EXPECT_EQ(call(), (std::vector<tuning::TuningRequest>{{62, 1 * 256 + 2}}));

  // A count of 0 ends the trace at once.
  m.TraceActive = false;
  m.TracePhase = 0;
  m.BGetGraphClick();
  EXPECT_EQ(call(), (std::vector<tuning::TuningRequest>{{56, 13}}));
  m.replies.Push(Reply(tuning::kSensorObject, 13, 0, 0));
  const auto after = call();
  EXPECT_FALSE(m.TraceActive);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].code, 56u);
}

}  // namespace
