// The hand-over between the receive thread and the module panel's
// user-interface thread, and the frame counters it moves on in bulk.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "canopen/module_description.h"
#include "canopen/module_receive_queue.h"
#include "tests/support/work_dir.h"

namespace receive_queue_test {

CanFrame Numbered(std::uint32_t id, std::uint8_t n) {
  CanFrame f;
  f.identifier = id;
  f.length = 8;
  f.data[0] = n;
  return f;
}

TEST(ModuleReceiveQueue, CountsEveryFrameKeepsTheNewestAndTellsOncePerTake) {
  canopen::ModuleReceiveQueue queue;
  // Two sections on one identifier both take it; another identifier is ignored.
  queue.SetRoutes({{0x181, 4}, {0x181, 7}, {0x182, 5}});
  EXPECT_TRUE(queue.Push(Numbered(0x181, 0))) << "the first frame asks for a take";
  const std::size_t extra = canopen::ModuleReceiveQueue::kDepth + 44;
  for (std::size_t i = 1; i <= extra; ++i) EXPECT_FALSE(queue.Push(Numbered(0x181, static_cast<std::uint8_t>(i))));
  EXPECT_FALSE(queue.Push(Numbered(0x300, 1)));
  EXPECT_EQ(queue.Counted(4), extra + 1);
  EXPECT_EQ(queue.Dropped(4), 45U);

  auto taken = queue.TakeAll();
  for (int section : {4, 7}) {
    SCOPED_TRACE(section);
    const auto& t = taken[static_cast<std::size_t>(section)];
    EXPECT_EQ(t.counted, extra + 1);
    ASSERT_EQ(t.frames.size(), canopen::ModuleReceiveQueue::kDepth);
    EXPECT_EQ(t.frames.front().data[0], 45) << "the oldest went";
    EXPECT_EQ(t.frames.back().data[0], static_cast<std::uint8_t>(extra));
  }
  EXPECT_TRUE(taken[5].frames.empty());

  EXPECT_TRUE(queue.Push(Numbered(0x182, 9))) << "after a take the next frame asks again";
  taken = queue.TakeAll();
  EXPECT_EQ(taken[5].counted, 1U);
  EXPECT_EQ(taken[4].counted, 0U);

  // New routes: nothing of the old module is left to take.
  queue.Push(Numbered(0x181, 1));
  queue.SetRoutes({{0x200, 6}});
  taken = queue.TakeAll();
  for (const auto& t : taken) EXPECT_TRUE(t.frames.empty() && t.counted == 0);
  EXPECT_EQ(queue.Counted(4), 0U);
}

TEST(ModuleCounters, MovingOnInBulkEqualsCountingEachFrame) {
  test::WorkDir dir(false);
  const struct {
    int max;
    std::uint64_t frames;
  } cases[] = {{100, 5}, {3, 10}, {3, 4}, {0, 7}, {-1, 3}, {65535, 70000}, {9, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("max " + std::to_string(c.max) + ", " + std::to_string(c.frames) + " frames");
    { std::ofstream(dir / "m.txt", std::ios::binary) << "[PDO1RX]\nID;400\nTCOUNTERPDO;N;0;8;0;" << c.max << ";0;0;-\n"; }
    ModuleDescription one, bulk;
    ASSERT_EQ(one.Load(dir / "m.txt").error, "");
    ASSERT_EQ(bulk.Load(dir / "m.txt").error, "");
    // Two frames counted one by one first, so the bulk step starts mid-count.
    for (int i = 0; i < 2; ++i) {
      one.Receive(Numbered(400, 0));
      bulk.Receive(Numbered(400, 0));
    }
    for (std::uint64_t i = 0; i < c.frames; ++i) one.Receive(Numbered(400, 0));
    std::vector<ShownValue> shown;
    bulk.AdvanceCounters(4, c.frames, shown);
    EXPECT_EQ(bulk.Sections[4].Components[0].Count, one.Sections[4].Components[0].Count);
    EXPECT_EQ(shown.size(), c.frames ? 1U : 0U);
    // Decoding without counting leaves the count to the bulk step.
    const auto before = bulk.Sections[4].Components[0].Count;
    EXPECT_TRUE(bulk.ReceiveSection(4, Numbered(400, 0), false).empty());
    EXPECT_EQ(bulk.Sections[4].Components[0].Count, before);
  }
}

}  // namespace receive_queue_test
