/*
 * Checks the bus monitor in two halves: MonitorCapture stores frames, from several threads at
 * once, and applies the identifier filter, the stop flag and the trigger pattern; MonitorDisplay
 * takes what was stored on each Tick and turns it into rows, an overview with one row per
 * identifier (error rows merged) and an end mark. Tests therefore store frames first and then call
 * Tick, and a trigger test calls SetPattern and Arm and sets TriggerOn before storing. Capture
 * state such as Stopped, TriggerFired and Ended is atomic, read by both halves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "diagnostics/bus_tools/monitor_capture.h"
#include "diagnostics/bus_tools/monitor_display.h"

#include "tests/diagnostics/bus_tools/test_frames.h"

namespace {

using test::Frame;

struct Monitor : ::testing::Test {
  // The PC clock in days, the unit MonitorTimeText reads for PcClock frames.
  double now = 20000.5;  // days
  MonitorCapture capture{[this] { return now; }};
  MonitorDisplay display;
  // Stopped is set to false before any Store, since a stopped capture keeps nothing.
  void SetUp() override { capture.Stopped.store(false); }
  // Cell texts of display row r, one per column: for the decimal row {time, "385", "2", "RX",
  // "18", "255", ...} column 0 is the time, 1 the identifier, 2 the length, 3 the kind and 4 to 11
  // the data bytes.
  std::vector<std::string> Row(std::size_t r) {
    std::vector<std::string> cells;
    for (int c = 0; c < kMonitorColumns; ++c) cells.push_back(MonitorCellText(display.Rows().at(r), c));
    return cells;
  }
};

// The grid writes 0x900 with eight digits but 0x100 with four, while the filter list writes both
// with four; 0x12345 takes eight in both.
TEST_F(Monitor, IdentifierTextsInGridAndFilter) {
  struct Case {
    std::uint32_t id;
    const char* grid;
    const char* filter;
  } cases[] = {{0x12345, "00012345", "00012345"}, {0x900, "00000900", "0900"}, {0x100, "0100", "0100"}};
  for (const Case& c : cases) capture.Store(Frame(c.id, {1}), MonitorFrameKind::PcClock, 0);
  display.Tick(capture);
  const auto filter = capture.FilterEntries();
  ASSERT_EQ(filter.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Row(i)[1], cases[i].grid);
    EXPECT_EQ(filter[i].text, cases[i].filter);
    EXPECT_TRUE(filter[i].checked);
  }
}

TEST_F(Monitor, DecimalRowsErrorEventsAndTheOverview) {
  // In decimal mode 0x181 shows as 385 and the bytes 0x12 and 0xFF as 18 and 255, and each missing
  // byte shows "p".
  display.modes.decimal = true;
  capture.Store(Frame(0x181, {0x12, 0xFF}), MonitorFrameKind::PcClock, 0);
  capture.Store(Frame(0x55, {}), MonitorFrameKind::Error | MonitorFrameKind::PcClock, 0);
  capture.Store(Frame(0x77, {}), MonitorFrameKind::Error | MonitorFrameKind::DriverTime, 5);
  capture.Store(Frame(0x181, {0x01}), MonitorFrameKind::Own | MonitorFrameKind::PcClock, 0);
  capture.Store(Frame(0x200, {}), MonitorFrameKind::Remote | MonitorFrameKind::PcClock, 0);
  display.Tick(capture);
  EXPECT_EQ(Row(0), (std::vector<std::string>{Row(0)[0], "385", "2", "RX", "18", "255", "p", "p", "p", "p", "p", "p"}));
  // An error frame shows only its time and ERR, without identifier, length or data.
  EXPECT_EQ(Row(1), (std::vector<std::string>{Row(1)[0], "", "", "ERR", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(Row(3)[3], "TX");
  EXPECT_EQ(Row(4)[3], "RTR");
  // The overview holds one row per identifier with the latest frame, so 0x181 shows the 0x01
  // stored second, and all error frames share one row, listed as ERROR in the filter.
  ASSERT_EQ(display.Overview().size(), 3U) << "0x181 once, every ERR row in one, 0x200";
  EXPECT_EQ(MonitorCellText(display.Overview()[0], 4), "1") << "the overview keeps the latest frame";
  const auto filter = capture.FilterEntries();
  ASSERT_EQ(filter.size(), 3U);
  EXPECT_EQ(filter[1].text, "ERROR");

  display.modes.decimal = false;
  capture.Store(Frame(0x181, {0xAB}), MonitorFrameKind::PcClock, 0);
  display.Tick(capture);
  EXPECT_EQ(Row(5)[4], "AB");
  EXPECT_EQ(Row(5)[5], "") << "hexadecimal display leaves missing bytes empty";
  // Switching modes changes only rows added afterwards: row 0 keeps its decimal text and row 5
  // shows hexadecimal.
  EXPECT_EQ(Row(0)[4], "18") << "a row keeps the mode it was shown with";
}

TEST_F(Monitor, TimeTextsInBothFormatsAndRelativeTimes) {
  // Driver times are microseconds and PC clock times days: 65123456 µs gives 65.123456 s, or
  // 0:01:05.123.456 in the hour format.
  EXPECT_EQ(MonitorTimeText(65123456, MonitorFrameKind::DriverTime, true), "65.123456");
  EXPECT_EQ(MonitorTimeText(65123456, MonitorFrameKind::DriverTime, false), "0:01:05.123.456");
  EXPECT_EQ(MonitorTimeText(65123456, 36, true), "65.123456");
  EXPECT_EQ(MonitorTimeText(65123456, 36, false), "0:01:05.123.456");
  EXPECT_EQ(MonitorTimeText(65.123 / 86400, MonitorFrameKind::PcClock, true), "65.123000");
  EXPECT_EQ(MonitorTimeText((3600 + 2.5) / 86400, MonitorFrameKind::PcClock, false), "1:00:02.500.000");
  EXPECT_EQ(MonitorTimeText(20.0 * 3600e6 + 1000, MonitorFrameKind::DriverTime, true), "72000.001000")
      << "past 18.2 h the seconds do not wrap";

  // With relative times each row shows the gap to the frame before: 1.25 - 1.0 = 0.25 s and 1.3 -
  // 1.25 = 0.05 s.
  capture.Relative.store(true);
  capture.Store(Frame(1, {}), MonitorFrameKind::DriverTime, 1000000);
  capture.Store(Frame(1, {}), MonitorFrameKind::DriverTime, 1250000);
  capture.Store(Frame(1, {}), MonitorFrameKind::DriverTime, 1300000);
  display.Tick(capture);
  EXPECT_EQ(Row(0)[0], "1.000000") << "the first frame shows its absolute time";
  EXPECT_EQ(Row(1)[0], "0.250000");
  EXPECT_EQ(Row(2)[0], "0.050000");
}

TEST_F(Monitor, TriggerFiresOnItsPatternAndEndsAfterThePostCount) {
  // Cell 0 is the identifier and cells 1 to 8 the data bytes, where X compares nothing: here 0x181
  // with byte 1 equal to 0x05.
  const TriggerGridRead read = ReadTriggerGrid({"0181", "X", "05", "X", "X", "X", "X", "X", "X"});
  ASSERT_EQ(read.badCell, -1);
  capture.SetPattern(read.pattern);
  int changes = 0;
  capture.ChangedHook = [&] { ++changes; };
  // Arm sets the pre-trigger window and the post count, here up to 1000 rows before the trigger
  // and 3 after it.
  display.Arm(1000, 3);
  capture.TriggerOn.store(true);
  capture.Store(Frame(0x181, {0, 4}), MonitorFrameKind::PcClock, 0);
  capture.Store(Frame(0x182, {0, 5}), MonitorFrameKind::PcClock, 0);
  EXPECT_FALSE(capture.TriggerFired.load());
  // The earlier frames miss: byte 1 of the first is 4, and the second has identifier 0x182; this
  // one has 0x181 and 5 in byte 1.
  capture.Store(Frame(0x181, {9, 5, 7}), MonitorFrameKind::PcClock, 0);
  EXPECT_TRUE(capture.TriggerFired.load());
  // ChangedHook runs once for each new filter entry, 0x181 and 0x182, and once when the trigger
  // fires.
  EXPECT_EQ(changes, 3) << "two new filter entries and the trigger";
  EXPECT_FALSE(display.Tick(capture).ended) << "the frames before the trigger are not post-trigger frames";
  EXPECT_EQ(display.TriggerRow(), 2);
  EXPECT_EQ(display.postPosition, 0) << "the post gauge counts frames after the trigger frame";
  for (int i = 0; i < 5; ++i) capture.Store(Frame(0x300, {static_cast<std::uint8_t>(i)}), MonitorFrameKind::PcClock, 0);
  // Five frames after the trigger exceed the post count of 3, so this Tick ends the capture and
  // keeps only the first three.
  const MonitorDisplay::Change change = display.Tick(capture);
  EXPECT_TRUE(change.ended);
  EXPECT_EQ(display.EndMark(), "end triggered");
  EXPECT_TRUE(capture.Ended.load());
  EXPECT_EQ(display.Rows().size(), 6U) << "two before, the trigger, then the post count of three";
  capture.Store(Frame(0x300, {}), MonitorFrameKind::PcClock, 0);
  std::vector<MonitorEntry> left;
  // Once Ended is set, Store keeps nothing, so Take hands back an empty list.
  capture.Take(left);
  EXPECT_TRUE(left.empty()) << "an ended capture takes nothing";
}

TEST_F(Monitor, PreTriggerWindowHoldsOnlyTheLastFrames) {
  // A 10-row window: after 7 batches of 4, data 0 to 27, only 18 to 27 remain, 0x12 to 0x1B.
  display.Arm(10, 5);
  capture.SetPattern(ReadTriggerGrid({"0999", "X", "X", "X", "X", "X", "X", "X", "X"}).pattern);
  capture.TriggerOn.store(true);
  for (int batch = 0; batch < 7; ++batch) {
    for (int i = 0; i < 4; ++i) capture.Store(Frame(0x100, {static_cast<std::uint8_t>(batch * 4 + i)}), 1, 0);
    display.Tick(capture);
    EXPECT_LE(display.Rows().size(), 10U);
  }
  EXPECT_EQ(MonitorCellText(display.Rows().back(), 4), "1B");
  EXPECT_EQ(MonitorCellText(display.Rows().front(), 4), "12");
  // A batch of 30, data 0 to 29, keeps its newest 10, 20 to 29, so the first row shows 0x14.
  for (int i = 0; i < 30; ++i) capture.Store(Frame(0x100, {static_cast<std::uint8_t>(i)}), 1, 0);
  display.Tick(capture);
  ASSERT_EQ(display.Rows().size(), 10U);
  EXPECT_EQ(MonitorCellText(display.Rows().front(), 4), "14") << "a batch larger than the window keeps its newest";
}

// The batch that holds the trigger frame also holds pre-trigger frames: the
// window keeps its size through it, whether or not the post count ends in it.
TEST_F(Monitor, PreTriggerWindowKeepsItsSizeInTheBatchThatFires) {
  struct Case {
    int shownBefore;  // frames of earlier ticks
    int preInBatch;   // frames before the trigger in the firing batch
    int postInBatch;  // frames after it in that batch
  };
  // Worked case 10/3/7: the pre-trigger rows are min(10, 10 + 3) = 10, counters 3 to 12, then the
  // trigger and min(5, 7) = 5 post rows, 16 rows in all.
  const Case cases[] = {{10, 3, 0}, {10, 3, 7}, {4, 3, 0}, {0, 14, 2}, {10, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shownBefore << "/" << c.preInBatch << "/" << c.postInBatch);
    MonitorCapture fresh;
    fresh.Stopped.store(false);
    MonitorDisplay shown;
    shown.Arm(10, 5);
    fresh.SetPattern(ReadTriggerGrid({"0999", "X", "X", "X", "X", "X", "X", "X", "X"}).pattern);
    fresh.TriggerOn.store(true);
    std::uint8_t counter = 0;
    // The single counter runs across both batches, so a row's data byte shows which frame it came
    // from.
    for (int i = 0; i < c.shownBefore; ++i) fresh.Store(Frame(0x100, {counter++}), 1, 0);
    shown.Tick(fresh);
    for (int i = 0; i < c.preInBatch; ++i) fresh.Store(Frame(0x100, {counter++}), 1, 0);
    fresh.Store(Frame(0x999, {0xEE}), 1, 0);
    for (int i = 0; i < c.postInBatch; ++i) fresh.Store(Frame(0x100, {counter++}), 1, 0);
    shown.Tick(fresh);
    const int pre = std::min(10, c.shownBefore + c.preInBatch);
    ASSERT_EQ(shown.TriggerRow(), pre);
    ASSERT_EQ(shown.Rows().size(), static_cast<std::size_t>(pre + 1 + std::min(5, c.postInBatch)));
    EXPECT_EQ(shown.postPosition, std::min(5, c.postInBatch));
    // In counter order up to the trigger, which holds the newest pre-trigger frame before it.
    for (int r = 0; r < pre; ++r)
      EXPECT_EQ(shown.Rows()[static_cast<std::size_t>(r)].entry.data[0], c.shownBefore + c.preInBatch - pre + r) << r;
    // The row right after the pre-trigger rows is the trigger frame, 0x999.
    EXPECT_EQ(shown.Rows()[static_cast<std::size_t>(pre)].entry.identifier, 0x999U);
  }
}

// The trigger can fire between the display taking its batch and reading the
// flag: that batch is still pre-trigger, not counted against the post count.
TEST_F(Monitor, BatchTakenBeforeTheTriggerFrameIsNotPostTrigger) {
  display.Arm(10, 3);
  capture.SetPattern(ReadTriggerGrid({"0999", "X", "X", "X", "X", "X", "X", "X", "X"}).pattern);
  capture.TriggerOn.store(true);
  for (std::uint8_t i = 0; i < 5; ++i) capture.Store(Frame(0x100, {i}), 1, 0);
  // The flag alone, with no matching frame in the batch, must not move the display into the
  // post-trigger phase.
  capture.TriggerFired.store(true);  // as if set while the display took the batch
  EXPECT_FALSE(display.Tick(capture).ended);
  EXPECT_EQ(display.postPosition, 0);
  EXPECT_EQ(display.TriggerRow(), -1);
  capture.TriggerFired.store(false);
  capture.Store(Frame(0x999, {}), 1, 0);
  for (std::uint8_t i = 5; i < 9; ++i) capture.Store(Frame(0x100, {i}), 1, 0);
  // The trigger frame is row 5, after the five earlier frames; of the four frames after it only
  // three are kept, which ends the capture.
  EXPECT_TRUE(display.Tick(capture).ended);
  EXPECT_EQ(display.TriggerRow(), 5);
  EXPECT_EQ(display.Rows().size(), 9U) << "five before, the trigger, three after";
}

// badCell is the index of the first cell that does not read, or -1 when all read and the pattern
// is valid.
TEST_F(Monitor, TriggerTextsThatDoNotRead) {
  struct Case {
    std::array<std::string, 9> cells;
    int bad;
  } cases[] = {
      {{"0181", "G1", "05", "X", "X", "X", "X", "X", "X"}, 1},
      {{"01 81", "X", "X", "X", "X", "X", "X", "X", "X"}, 0},
      {{"ff", "1a", "X", "X", "X", "X", "X", "X", "X"}, -1},  // lower case reads
      {{"ff", "x", "X", "X", "X", "X", "X", "X", "X"}, 1},    // only a capital X compares nothing
      {{"20000000", "X", "X", "X", "X", "X", "X", "X", "X"}, 0},  // above the largest identifier
      {{"181", "X", "100", "X", "X", "X", "X", "X", "X"}, 2},      // a byte above 0xFF is not narrowed
  };
  for (const Case& c : cases) {
    const TriggerGridRead read = ReadTriggerGrid(c.cells);
    EXPECT_EQ(read.badCell, c.bad);
    EXPECT_EQ(read.pattern.valid, c.bad < 0);
  }
  // HexTextToValue reads up to eight hexadecimal digits in either case; an empty text reads as 0.
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } texts[] = {
      {"", 0U},
      {"1FFFFFFF", 0x1FFFFFFFU},
      {"3a0", 0x3A0U},
      {"100000000", std::nullopt},  // more than eight digits
      // The punctuation between '9' and 'A' is no digit.
      {"1:", std::nullopt},
      {"1?", std::nullopt},
      {":;", std::nullopt},
      {"@", std::nullopt},
      {"9", 9U},
      {"A", 10U},
      {"G", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& t : texts) EXPECT_EQ(HexTextToValue(t.text), t.value) << t.text;
  EXPECT_EQ(ReadTriggerGrid({"1:", "X", "X", "X", "X", "X", "X", "X", "X"}).badCell, 0);
  EXPECT_EQ(ReadTriggerGrid({"181", "1?", "X", "X", "X", "X", "X", "X", "X"}).badCell, 1);
  // A pattern marked invalid never matches, even a frame with its identifier.
  TriggerPattern invalid;
  invalid.valid = false;
  invalid.identifier = 0x181;
  EXPECT_FALSE(PatternMatches(invalid, Frame(0x181, {})));
}

TEST_F(Monitor, DropsWhatItMustAndTheDebugCaptureOverridesStop) {
  // Nothing calls Tick while the buffer fills, so the five stores past kBufferEntries are dropped
  // and counted.
  for (std::size_t i = 0; i < MonitorCapture::kBufferEntries + 5; ++i) capture.Store(Frame(0x10, {}), 1, 0);
  EXPECT_EQ(capture.Dropped(), 5U);
  display.Tick(capture);
  EXPECT_EQ(display.Rows().size(), MonitorCapture::kBufferEntries);
  EXPECT_GE(MonitorCapture::kBufferEntries, 9009U) << "a second of a saturated 1 Mbit/s bus";

  // Unchecking filter entry 0, the only identifier so far (0x10), drops its frames, and Stopped
  // drops 0x20, so Tick appends nothing.
  capture.SetFilterChecked(0, false);
  capture.Store(Frame(0x10, {}), 1, 0);
  capture.Stopped.store(true);
  capture.Store(Frame(0x20, {}), 1, 0);
  EXPECT_EQ(display.Tick(capture).appended, 0U);

  // While CanDebugArmed is set, frames are kept although Stopped is set, and the trigger fires on
  // CanDebugTrigger instead of the pattern.
  capture.CanDebugArmed.store(true);
  capture.TriggerOn.store(true);
  capture.Store(Frame(0x30, {}), 1, 0);
  EXPECT_FALSE(capture.TriggerFired.load());
  capture.CanDebugTrigger.store(true);
  capture.Store(Frame(0x30, {}), 1, 0);
  EXPECT_TRUE(capture.TriggerFired.load()) << "the back-to-back test's trigger decides";
  EXPECT_EQ(display.Tick(capture).appended, 2U);
}

TEST_F(Monitor, FilterHoldsAtMost4096IdentifiersAndCapturesTheRest) {
  int changes = 0;
  capture.ChangedHook = [&] { ++changes; };
  // A Tick every 1000 identifiers empties the buffer, so no frame is dropped and every frame shows
  // up as a row.
  for (std::uint32_t id = 0; id < MonitorCapture::kMaxFilterEntries + 10; ++id) {
    capture.Store(Frame(id, {}), 1, 0);
    if (id % 1000 == 0) display.Tick(capture);
  }
  display.Tick(capture);
  EXPECT_EQ(capture.FilterEntries().size(), MonitorCapture::kMaxFilterEntries);
  EXPECT_TRUE(capture.FilterFull.load());
  // One change for each filter entry added and one more when the list becomes full.
  EXPECT_EQ(changes, static_cast<int>(MonitorCapture::kMaxFilterEntries) + 1) << "told once that the list is full";
  EXPECT_EQ(display.Rows().size(), MonitorCapture::kMaxFilterEntries + 10) << "the others are still captured";
  EXPECT_EQ(display.Overview().size(), kMonitorMaxOverviewRows);
}

TEST_F(Monitor, RowLimitEndsTheCapture) {
  MonitorDisplay::Change change;
  // Batches of 200 frames until the display ends the capture or the loop reaches kMonitorMaxRows
  // rows.
  for (std::size_t n = 0; n < kMonitorMaxRows / 200 && !change.ended; ++n) {
    for (int i = 0; i < 200; ++i) capture.Store(Frame(0x10, {}), 1, 0);
    change = display.Tick(capture);
  }
  EXPECT_TRUE(change.ended);
  EXPECT_EQ(display.EndMark(), "stop for maxstring");
  EXPECT_TRUE(capture.Ended.load());
}

// Three writers store 20000 frames each while this thread takes batches; each writer's identifier
// is 0x100 plus its index.
TEST(MonitorCaptureThreads, ThreeWritersAndTheDisplayLoseAndTearNothing) {
  MonitorCapture capture([] { return 1.0; });
  capture.Stopped.store(false);
  // Writers wait on go, so all three start storing together and contend for the capture.
  std::atomic<bool> go{false};
  constexpr std::uint32_t kPerThread = 20000;
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (std::uint32_t i = 0; i < kPerThread; ++i) {
        // The counter in bytes 0-3 and again in 4-7: a torn entry shows.
        const auto b0 = static_cast<std::uint8_t>(i), b1 = static_cast<std::uint8_t>(i >> 8),
                   b2 = static_cast<std::uint8_t>(i >> 16);
        capture.Store(Frame(0x100 + t, {b0, b1, b2, 0, b0, b1, b2, 0}), 1, 0);
      }
    });
  }
  std::uint64_t taken = 0;
  std::vector<MonitorEntry> out;
  std::int64_t last[3] = {-1, -1, -1};
  // Every entry taken must carry matching counter halves and a counter higher than the last one
  // taken from the same writer.
  const auto takeAll = [&] {
    capture.Take(out);
    taken += out.size();
    for (const MonitorEntry& e : out) {
      for (std::size_t b = 0; b < 4; ++b) ASSERT_EQ(e.data[b], e.data[b + 4]) << "a torn entry";
      // Three bytes hold the counter; 20000 needs only two, so byte 2 stays 0.
      const std::int64_t counter = e.data[0] | (e.data[1] << 8) | (e.data[2] << 16);
      const std::size_t producer = e.identifier - 0x100;
      ASSERT_LT(producer, 3U);
      ASSERT_GT(counter, last[producer]) << "out of order";
      last[producer] = counter;
    }
  };
  go.store(true);
  std::atomic<int> done{0};
  // The closer joins the writers and then sets done, so the loop below keeps taking while any
  // writer runs.
  std::thread closer([&] {
    for (auto& w : writers) w.join();
    done.store(1);
  });
  while (done.load() == 0) takeAll();
  closer.join();
  // A final take after every writer has finished collects what was stored after the loop's last
  // take.
  takeAll();
  // Each frame is either taken or counted as dropped; only with no drops must every writer's last
  // counter be 19999.
  EXPECT_EQ(taken + capture.Dropped(), 3U * kPerThread);
  if (capture.Dropped() == 0) {
    for (std::int64_t l : last) EXPECT_EQ(l, kPerThread - 1) << "every entry once";
  }
}

// Index 0 is 20 Kbps, 4 is 500 and 6 is 1000; 7 and -1 fall outside and read NOT AVAILABLE.
TEST(MonitorTexts, BaudTexts) {
  EXPECT_EQ(MonitorBaudText(0), " 20 Kbps");
  EXPECT_EQ(MonitorBaudText(4), "500 Kbps");
  EXPECT_EQ(MonitorBaudText(6), "1000 Kbps");
  EXPECT_EQ(MonitorBaudText(7), "NOT AVAILABLE");
  EXPECT_EQ(MonitorBaudText(-1), "NOT AVAILABLE");
}

}  // namespace
