/*
 * Checks how recorded CAN traffic is matched and turned into a replay. A pattern is two rows of
 * nine cells: the identifier, then data bytes 0 to 7. ReplayTrigger.Check is fed frames in time
 * order and reports the frame that meets the pattern. ResendIdentifier maps a recorded identifier
 * to the one sent. The CSV and .tr0 loaders pass each record through a ReplayLoader, which fills a
 * ReplayLoad with the record count, the trigger record and the frames after it, each with its
 * offset from the trigger. ReplayOnline answers only while both its visible and armed flags are
 * set.
 */
#include "diagnostics/bus_tools/replay_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/diagnostics/bus_tools/test_frames.h"

namespace {

using test::Frame;

// Every cell is the upper-case wildcard, so a row of these is met by any frame; the first case is
// met at frame 0.
const std::array<std::string, 9> kAllX = {"X", "X", "X", "X", "X", "X", "X", "X", "X"};

// The second row counts only after the first is met. In the third case the first 181 comes before
// the 3A0 frame with byte 7 FF, so it is ignored and the frame at index 3 meets the pattern.
ReplayPattern Pattern(const std::array<std::string, 9>& row1, const std::array<std::string, 9>& row2) {
  return {ReadReplayRow(row1), ReadReplayRow(row2)};
}

TEST(ReplayTrigger, OneOrTwoFramesInTimeOrder) {
  // Identifier 3A0 with byte 7 equal to FF and any other bytes; column 8 names data byte 7.
  const std::array<std::string, 9> preset = {"3A0", "X", "X", "X", "X", "X", "X", "X", "FF"};
  struct Case {
    ReplayPattern pattern;
    std::vector<CanFrame> frames;
    int metAt;  // index of the frame that meets it, -1 for never
  } cases[] = {
      {Pattern(kAllX, kAllX), {Frame(0x123)}, 0},
      {Pattern(preset, kAllX), {Frame(0x3A0, {0, 0, 0, 0, 0, 0, 0, 0xFE}), Frame(0x3A0, {1, 2, 3, 4, 5, 6, 7, 0xFF})}, 1},
      {Pattern(preset, {"181", "X", "X", "X", "X", "X", "X", "X", "X"}),
       {Frame(0x181), Frame(0x3A0, {0, 0, 0, 0, 0, 0, 0, 0xFF}), Frame(0x182), Frame(0x181)}, 3},
      {Pattern({"3A0", "G", "X", "X", "X", "X", "X", "X", "X"}, kAllX), {Frame(0x3A0)}, -1},  // unreadable: never
      {Pattern({"0", "", "X", "X", "X", "X", "X", "X", "X"}, kAllX), {Frame(0x0, {0})}, 0},  // empty reads 0
      {Pattern({"3A0", "x", "X", "X", "X", "X", "X", "X", "X"}, kAllX), {Frame(0x3A0)}, -1},  // only "X" is any
      {Pattern({"x", "X", "X", "X", "X", "X", "X", "X", "X"}, kAllX), {Frame(0x3A0)}, -1},
  };
  // Each case gets a fresh trigger, since a met first row carries over to later frames. An
  // unreadable cell such as "G" or a lower-case "x" never matches, while an empty cell reads as 0.
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    ReplayTrigger trigger;
    int metAt = -1;
    // The loop stops at the first frame that meets the pattern, so metAt holds the earliest index.
    for (std::size_t i = 0; i < cases[c].frames.size() && metAt < 0; ++i)
      if (trigger.Check(cases[c].pattern, cases[c].frames[i])) metAt = static_cast<int>(i);
    EXPECT_EQ(metAt, cases[c].metAt) << "case " << c;
  }
}

// Each resend row is a pair of source and target. A listed source gives its target, and an
// unreadable target gives 0. An unlisted identifier gives nullopt, so the frame is not resent. A
// source of "X" matches every frame and keeps its identifier, whatever the target says.
TEST(ReplayResend, RenamedDroppedOrKept) {
  const ResendRows map = {{{"18B", "18C"}, {"200", "ZZ"}}};
  EXPECT_EQ(ResendIdentifier(map, 0x18B), 0x18CU);
  EXPECT_EQ(ResendIdentifier(map, 0x200), 0U) << "an unreadable target gives 0";
  EXPECT_EQ(ResendIdentifier(map, 0x181), std::nullopt);
  const ResendRows all = {{{"X", "18C"}, {"18B", "1"}}};
  EXPECT_EQ(ResendIdentifier(all, 0x18B), 0x18BU) << "X keeps every frame's own identifier";
}

// A CSV export as IXXAT writes it, by hand.
const std::vector<std::string> kCsv = {
    "\"No\";\"Ch\";\"Time\";\"State\";\"ID\";\"DLC\";\"Type\";\"Data\"",
    "\"1\";\"0\";\"10:00:00.000\";\"\";\"181\";\"2\";\"Std\";\"01 02\"",
    "\"2\";\"0\";\"10:00:00.100\";\"\";\"3A0\";\"8\";\"Std\";\"00 00 00 00 00 00 00 FF\"",
    "\"3\";\"0\";\"10:00:00.250\";\"\";\"18B\";\"1\";\"Std\";\"AA\"",
    "\"4\";\"0\";\"10:00:00.300\";\"\";\"18B\";\"x\";\"Std\";\"AA\"",     // length not a number
    "\"5\";\"0\";\"10:00:00.400\";\"\";\"18B\";\"3\";\"Std\";\"AA BB\"",  // shorter than its length: 0 for the rest
    "\"6\";\"0\";\"10:00:0\";\"\";\"18B\";\"1\";\"Std\";\"AA\"",          // time too short
    "\"7\";\"0\";\"10:00:01.000\";\"\";\"181\";\"0\";\"Std\";\"\"",
    "\"8\";\"0\";\"10:00:01.500\";\"\";\"18B\";\"2\";\"Std\";\"12 34\"",
};

// The 3A0 row at 10:00:00.100 meets the file pattern. After it, 18B rows are renamed 18C and 181
// rows are dropped. Rows with a non-numeric length or a short time are skipped. The offsets trace
// as .250 − .100 = 150 ms, .400 − .100 = 300 ms and 01.500 − 00.100 = 1400 ms. The count of 9
// includes the header line.
TEST(ReplayLoad, CsvRowsAfterTheFileTriggerRenamedWithTheirOffsets) {
  const ReplayPattern file = Pattern({"3A0", "X", "X", "X", "X", "X", "X", "X", "FF"}, kAllX);
  ReplayLoader loader(file, {{{"18B", "18C"}, {"", ""}}});
  ReplayLoad load;
  LoadFrameCsvIxxat(kCsv, loader, load);
  EXPECT_EQ(load.totalFrames, 9);
  EXPECT_EQ(load.triggerRecord, 1);
  ASSERT_EQ(load.frames.size(), 3U);
  EXPECT_DOUBLE_EQ(load.frames[0].offsetMs, 150.0);
  EXPECT_EQ(load.frames[0].frame.identifier, 0x18CU);
  EXPECT_EQ(load.frames[0].frame.data[0], 0xAA);
  EXPECT_DOUBLE_EQ(load.frames[1].offsetMs, 300.0);
  EXPECT_EQ(load.frames[1].frame.length, 3);
  EXPECT_EQ(load.frames[1].frame.data[0], 0xAA);
  EXPECT_EQ(load.frames[1].frame.data[1], 0xBB);
  EXPECT_EQ(load.frames[1].frame.data[2], 0x00);
  EXPECT_DOUBLE_EQ(load.frames[2].offsetMs, 1400.0);
  EXPECT_EQ(load.frames[2].frame.data[1], 0x34);

  // 1 h + 2 min + 3.004 s = 3600000 + 120000 + 3004 = 3723004 ms.
  EXPECT_EQ(DecodeTimeCsvIxxat("01:02:03.004"), 3723004.0);
  // A non-digit anywhere in the time rejects the whole stamp.
  EXPECT_EQ(DecodeTimeCsvIxxat("01:02:0x.004"), std::nullopt);
}

// Builds a ".tr0" file from its layout: count at 24, records from 94, four
// bytes before records 0, 128, 256, ...
std::vector<std::uint8_t> Tr0(std::uint64_t count, const std::vector<std::pair<std::uint32_t, std::uint8_t>>& records) {
  // A header of 94 zero bytes; the records start right after it.
  std::vector<std::uint8_t> bytes(94, 0);
  for (int i = 0; i < 8; ++i) bytes[24 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
  std::uint64_t n = 0;
  for (const auto& [id, length] : records) {
    // The four filler bytes go before records 0, 128, 256 and so on, and a reader must skip them
    // at each of these points.
    if (n % 128 == 0) bytes.insert(bytes.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    // Each record has 21 header bytes and at most 8 data bytes, while byte 19 keeps the stated
    // length even above 8.
    std::vector<std::uint8_t> r(21 + (length > 8 ? 8 : length), 0);
    // One millisecond is 10000 units, so record n carries n + 1 ms.
    const std::uint64_t stamp = (n + 1) * 10000;  // (n + 1) ms
    for (int i = 0; i < 8; ++i) r[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (8 * i));
    for (int i = 0; i < 4; ++i) r[15 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id >> (8 * i));
    r[19] = length;
    // Every data byte holds the record's index cut to 8 bits, so record 128 holds 128 and record
    // 256 holds 0.
    for (std::size_t i = 21; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(n);
    bytes.insert(bytes.end(), r.begin(), r.end());
    ++n;
  }
  return bytes;
}

TEST(ReplayLoad, Tr0RecordsSkipsCountsAndErrors) {
  // The trigger is record 0, so frames[k] is record k + 1. The 300 records therefore give 299
  // frames, and frames[298] is record 299, at 300 ms − 1 ms = 299 ms.
  const ReplayPattern first = Pattern(kAllX, kAllX);  // the first record is the trigger
  // An "X" source keeps every frame under its own identifier.
  const ResendRows all = {{{"X", ""}, {"", ""}}};
  std::vector<std::pair<std::uint32_t, std::uint8_t>> records(300, {0x181, 2});
  records[3].first = 0x1234567;  // four different bytes, so their order shows
  records[4].first = 0x7E5;
  {
    ReplayLoader loader(first, all);
    ReplayLoad load;
    LoadFrameTR0Ixxat(Tr0(300, records), loader, load);
    EXPECT_FALSE(load.fileError);
    EXPECT_EQ(load.totalFrames, 300);
    ASSERT_EQ(load.frames.size(), 299U);
    EXPECT_EQ(load.frames[1].frame.identifier, 0x181U);
    EXPECT_EQ(load.frames[2].frame.identifier, 0x1234567U) << "little-endian";
    EXPECT_EQ(load.frames[3].frame.identifier, 0x7E5U);
    EXPECT_EQ(load.frames[127].frame.data[0], 128) << "record 128 read after its four skipped bytes";
    EXPECT_EQ(load.frames[255].frame.data[0], 0) << "record 256 (its byte wraps to 0)";
    EXPECT_DOUBLE_EQ(load.frames[298].offsetMs, 299.0);
  }
  {
    // Record 5 now states 9 data bytes, so loading stops there with an error. Records 1 to 4 stay
    // as the 4 frames.
    records[5].second = 9;
    ReplayLoader loader(first, all);
    ReplayLoad load;
    LoadFrameTR0Ixxat(Tr0(300, records), loader, load);
    EXPECT_TRUE(load.fileError) << "a length of 9";
    EXPECT_EQ(load.frames.size(), 4U) << "the records before it stay";
  }
  {
    // Each record here takes 29 bytes, and cutting 3 bytes leaves the third record short. Only
    // record 1 follows the trigger, so 1 frame is kept.
    std::vector<std::uint8_t> cut = Tr0(3, {{0x181, 8}, {0x181, 8}, {0x181, 8}});
    cut.resize(cut.size() - 3);
    ReplayLoader loader(first, all);
    ReplayLoad load;
    LoadFrameTR0Ixxat(cut, loader, load);
    EXPECT_TRUE(load.fileError) << "a record running past the end";
    EXPECT_EQ(load.frames.size(), 1U);
  }
  {
    ReplayLoader loader(first, all);
    ReplayLoad load;
    // The stated count has every bit set, but only two records follow. Loading ends at the data
    // without an error, and the frame store is not sized from the count.
    LoadFrameTR0Ixxat(Tr0(~std::uint64_t{0}, {{0x181, 1}, {0x182, 1}}), loader, load);
    EXPECT_FALSE(load.fileError) << "a huge count ends where the records end";
    EXPECT_EQ(load.frames.size(), 1U);
    EXPECT_LT(load.frames.capacity(), 100U) << "nothing allocated for records that cannot be there";
  }
  {
    ReplayLoader loader(first, all);
    ReplayLoad load;
    // 50 bytes are shorter than the 94-byte header.
    LoadFrameTR0Ixxat(std::vector<std::uint8_t>(50, 0), loader, load);
    EXPECT_TRUE(load.fileError);
  }
}

// Receive reports true only once it is visible, armed and the pattern is met. It then sets startMs
// to the time passed in, and later matches neither report true nor move the start.
TEST(ReplayOnline, RecognisedOnlyWhileShownAndArmedAndDueInMilliseconds) {
  ReplayOnline online;
  online.SetPattern(Pattern({"3D0", "X", "X", "X", "X", "X", "X", "X", "X"}, kAllX));
  EXPECT_FALSE(online.Receive(Frame(0x3D0), 5.0));
  online.visible.store(true);
  EXPECT_FALSE(online.Receive(Frame(0x3D0), 5.0)) << "not armed";
  online.armed.store(true);
  EXPECT_FALSE(online.Receive(Frame(0x3D1), 6.0));
  EXPECT_TRUE(online.Receive(Frame(0x3D0), 7.5));
  EXPECT_DOUBLE_EQ(online.startMs.load(), 7.5);
  EXPECT_FALSE(online.Receive(Frame(0x3D0), 9.0)) << "met: the start stays";
  EXPECT_DOUBLE_EQ(online.startMs.load(), 7.5);

  // Equal times count as due, while 99.9 against 100.0 does not.
  EXPECT_FALSE(ReplayDue(100.0, 99.9));
  EXPECT_TRUE(ReplayDue(100.0, 100.0)) << "milliseconds against milliseconds";
}

}  // namespace
