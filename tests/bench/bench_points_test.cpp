// Saved points: grids, the pair of files and the export text.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_points.h"
#include "tests/bench/test_frames.h"

namespace {

// Binary mode keeps each "\r\n" exactly as written, which the line splitting and the newline
// counts below depend on.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BenchPoints, FileNamesTakeTheWordInTheFileNameOnly) {
  struct Case {
    const char* chosen;
    const char* word;
    const char* expected;
  };
  // The word goes in front of the first dot of the file name. A dot in a directory name such as
  // "/my.bench" is passed over. A name with no dot gets the word in front, giving "Backrun". In
  // "run.1.csv" it lands before ".1".
  const Case cases[] = {
      {"/bench/run.csv", "Back", "/bench/runBack.csv"},
      {"/bench/run.csv", "Dut", "/bench/runDut.csv"},
      {"/my.bench/run", "Back", "/my.bench/Backrun"},
      {"/my.bench/run.1.csv", "Dut", "/my.bench/runDut.1.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(bench::PointFileName(c.chosen, c.word).string(), c.expected);
}

TEST(BenchPoints, ThreePointsSavedAsTwoFiles) {
  bench::BenchBus bus;
  bus.initialised = true;
  bench::BenchPoints points;
  // After InitData each grid holds two rows, and row 0 carries the column headings checked here.
  points.InitData(bus);
  ASSERT_EQ(points.gridDut.size(), 2u);
  EXPECT_EQ(points.gridDut[0][0], "temp. \xB0" "C");
  EXPECT_EQ(points.gridBack[0][3], "mvolt. V");
  // Each pass feeds one frame on 0x288 and one on 0x4AA, then adds a point. Three points take each
  // grid from 2 rows to 5.
  for (int i = 1; i <= 3; ++i) {
    bus.Receive(bench_test::Frame(0x288, {0, 0, 40, std::uint8_t(20 + i)}));
    bus.Receive(bench_test::Frame(0x4AA, {2, 0, 0, 0, 0, std::uint8_t(i), 0}));
    points.AddPointDataFile(bus);
  }
  ASSERT_EQ(points.gridDut.size(), 5u);
  EXPECT_EQ(points.gridDut[3][0], "23");
  EXPECT_EQ(points.gridBack[2][3], "0.2");

  // The process id keeps runs that happen at the same time apart in the temp directory.
  const auto dir = std::filesystem::temp_directory_path() / ("bench_points_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string error;
  ASSERT_TRUE(points.Save(dir / "run.csv", &error)) << error;
  const std::string back = ReadAll(dir / "runBack.csv");
  const std::string dut = ReadAll(dir / "runDut.csv");
  EXPECT_EQ(back.substr(0, back.find("\r\n")).substr(0, 24), "temp. \xB0" "C;mtemp \xB0" "C;mcurr.");
  // The file has one "\r\n" per grid row: 2 heading rows plus 3 points.
  EXPECT_EQ(std::count(back.begin(), back.end(), '\n'), 5);
  // The DUT file ends with a row of 20 empty fields.
  EXPECT_EQ(dut.substr(dut.size() - 22), std::string(20, ';') + "\r\n");
  // Each file from its own controller's grid: the second point's line.
  auto line = [](const std::string& file, int n) {
    std::size_t at = 0;
    // Each pass moves past the next "\r\n", so n counts lines from zero.
    for (int i = 0; i < n; ++i) at = file.find("\r\n", at) + 2;
    return file.substr(at, file.find("\r\n", at) - at);
  };
  EXPECT_EQ(line(back, 2), "0;0;0;0.2;0;0.0;0;0;0;0;0;0;0;0;0;0;0;0;0.0;0.0;");
  EXPECT_EQ(line(dut, 2), "22;0;0;0.0;0;0.0;0;0;0;0;0;0;0;0;0;0;0;0;0.0;0.0;");
  // A directory that does not exist makes Save return false and fill the error text.
  EXPECT_FALSE(points.Save(dir / "none" / "run.csv", &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(dir);

  const std::string text = points.FillExcelText();
  // The text export has 4 lines of 40 tab-ended fields each, and it starts with the first point's
  // "21".
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 4 * 40);
  EXPECT_EQ(text.substr(0, 3), "21\t");
}

}  // namespace
