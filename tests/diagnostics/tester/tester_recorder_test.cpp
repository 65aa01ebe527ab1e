/*
 * Tests a recorder that writes a semicolon-separated file: an [Info] head, a header row naming the
 * used slots, then one row per sample. Each test injects a clock lambda over the fixture's `now`,
 * so times are exact. Each test calls Start, then RecordSample, then Stop, and reads the file back
 * to compare text. The tests cover number and time formatting, the decimal separator, the minimum
 * step, the midnight wrap, the block buffering, a stop flag cleared from outside, and open and
 * write failures.
 */
#include "diagnostics/tester/tester_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/work_dir.h"

namespace {

// The file is read in binary mode so that each CR LF reaches Lines intact.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Any text after the last CR LF fails the expectation below instead of becoming a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// Slots not listed stay empty strings, and the recorder leaves them out of the header row and the
// rows.
std::array<std::string, kTesterSlotCount> SlotNames(std::initializer_list<std::pair<int, const char*>> used) {
  std::array<std::string, kTesterSlotCount> names;
  for (const auto& [slot, name] : used) names[static_cast<std::size_t>(slot)] = name;
  return names;
}

struct RecorderFixture : ::testing::Test {
  test::WorkDir dir{false};
  double now = 10 * 3600 * 1000.0;  // 10:00:00.000
  std::filesystem::path file = dir / "rec.csv";
};

TEST_F(RecorderFixture, FileHeadRowsAndValuesByteForByte) {
  TesterRecorder recorder([this] { return now; });
  // The expected head shows the name with its trailing spaces trimmed and the date without its
  // newline.
  ASSERT_EQ(recorder.Start(file, "AC2 TRACTION   ", "Sun Dec 13 10:22:41 2026\n",
                           SlotNames({{0, "BATTERY"}, {5, "SPEED"}})),
            TesterRecorder::StartResult::Started);
  now += 250;
  // Each row carries the time since Start and the latest value of every recorded slot. Slot 0 has
  // no sample yet, so it reads 0, and 250 ms gives "0.250".
  EXPECT_EQ(recorder.RecordSample(5, 1234.5), TesterRecorder::SampleResult::None);
  now += 1000;
  recorder.RecordSample(1, 99);  // not recorded: no row
  recorder.RecordSample(0, 0.00001);
  now += 1;
  recorder.RecordSample(0, -2.0 / 3.0);
  ASSERT_TRUE(recorder.Stop());

  const std::vector<std::string> expected = {
      "[Info]",
      "Chopper_Name=AC2 TRACTION",
      "Save_Date=Sun Dec 13 10:22:41 2026",
      "",
      "TIME(sec);BATTERY;SPEED;",
      "0.250;0;1234.5;",
      "1.250;1E-5;1234.5;",
      "1.251;-0.666666666666667;1234.5;",
  };
  // The five head lines (info, name, date, blank, header) come first, so rows start at index 5.
  EXPECT_EQ(Lines(ReadAll(file)), expected);
}

TEST_F(RecorderFixture, CommaLocaleWritesCommasInTimesAndValues) {
  TesterRecorder recorder([this] { return now; });
  recorder.decimalSeparator = ',';
  recorder.Start(file, "X", "Mon Jan  4 00:00:00 2027\n", SlotNames({{2, "TEMP"}}));
  now += 1500;
  recorder.RecordSample(2, 25.75);
  recorder.Stop();
  const std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 6U);
  // The 1500 ms since Start print as "1,500".
  EXPECT_EQ(lines[5], "1,500;25,75;");
}

TEST_F(RecorderFixture, MinimumStepPacesRowsAndMidnightKeepsTimesIncreasing) {
  struct Case {
    double step;
    int samples;
    std::size_t rows;
    const char* first;
  } cases[] = {{0, 30, 30, "0.100;"},
               // Past midnight the day's length counts as 86399999 ms, one short.
               {1000, 35, 3, "1.099;"}};
  // The second case starts at 23:59:59.000 and samples every 100 ms. Sample 10 wraps to 0 and
  // counts as 999 ms, so no row is written. Sample 11 counts as 100 + 86399999 − 86399000 = 1099,
  // which gives "1.099", then 2.099 and 3.099.
  for (const Case& c : cases) {
    now = MsOfDay(23, 59, 59, 0);
    TesterRecorder recorder([this] { return now; });
    recorder.MinimumStepMs = c.step;
    recorder.Start(file, "X", "d\n", SlotNames({{0, "A"}}));
    for (int i = 0; i < c.samples; ++i) {
      now += 100;
      if (now >= 86400000.0) now -= 86400000.0;  // past midnight
      recorder.RecordSample(0, i);
    }
    recorder.Stop();
    const std::vector<std::string> lines = Lines(ReadAll(file));
    ASSERT_EQ(lines.size(), 5 + c.rows) << c.step;
    EXPECT_EQ(lines[5].rfind(c.first, 0), 0U) << lines[5];
    // Times must rise strictly, including across the wrap.
    double previous = -1;
    for (std::size_t i = 5; i < lines.size(); ++i) {
      const double t = std::stod(lines[i]);
      EXPECT_GT(t, previous) << lines[i];
      previous = t;
    }
  }
}

TEST_F(RecorderFixture, BlocksLoseAndDoubleNoRow) {
  // The 4 is the block size. Rows reach the file only when a block fills or on Stop.
  TesterRecorder recorder([this] { return now; }, 4);
  recorder.Start(file, "X", "d\n", SlotNames({{0, "A"}}));
  for (int i = 0; i < 4; ++i) {
    now += 10;
    recorder.RecordSample(0, i);
  }
  EXPECT_EQ(Lines(ReadAll(file)).size(), 5U + 4U) << "the fourth row writes the first block";
  for (int i = 4; i < 7; ++i) {
    now += 10;
    recorder.RecordSample(0, i);
  }
  EXPECT_EQ(Lines(ReadAll(file)).size(), 9U);
  recorder.Stop();
  const std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 12U);
  // substr(6) skips the six-character time field, such as "0.010;".
  for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[5 + static_cast<std::size_t>(i)].substr(6), std::to_string(i) + ";");
}

TEST_F(RecorderFixture, FlagClearedElsewhereStopsAtTheNextValue) {
  TesterRecorder recorder([this] { return now; });
  recorder.Start(file, "X", "d\n", SlotNames({{0, "A"}}));
  recorder.RecordSample(0, 1);
  recorder.TesterRecording.store(0);  // the remote protocol's reply time-out gave up
  // Once the flag is cleared, a sample for any slot, even one not recorded, returns StopNow.
  EXPECT_EQ(recorder.RecordSample(3, 1), TesterRecorder::SampleResult::StopNow);
  EXPECT_TRUE(recorder.Stop());
  EXPECT_EQ(recorder.RecordSample(0, 1), TesterRecorder::SampleResult::None);
  EXPECT_FALSE(recorder.File().IsOpen());
}

TEST_F(RecorderFixture, FailuresAreReportedNotSwallowed) {
  // A block of one row makes the first sample write to the file at once.
  TesterRecorder recorder([this] { return now; }, 1);
  EXPECT_EQ(recorder.Start(dir / "missing" / "rec.csv", "X", "d\n", SlotNames({{0, "A"}})),
            TesterRecorder::StartResult::CannotOpen);
  EXPECT_EQ(recorder.TesterRecording.load(), 0);

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The head is buffered by the C library; the first block's flush meets the full device.
  ASSERT_EQ(recorder.Start("/dev/full", "X", "d\n", SlotNames({{0, "A"}})), TesterRecorder::StartResult::Started);
  // The write failure shows up on the sample, and Stop then returns false.
  EXPECT_EQ(recorder.RecordSample(0, 1), TesterRecorder::SampleResult::WriteFailed);
  EXPECT_FALSE(recorder.Stop());
}

}  // namespace
