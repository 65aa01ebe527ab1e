// The Qt-free foundations every reader shares: the number rules, the
// four-digit hexadecimal words, and the bounded file reader that refuses what
// is not a regular file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bounded_file.h"
#include "foundation/numbers.h"
#include "foundation/text_file.h"
#include "tests/support/work_dir.h"

namespace foundation_test {

namespace fs = std::filesystem;
using foundation::FileReadResult;

// Checks the shared number parser, the four-digit hexadecimal word helpers and the bounded file
// readers, mostly through case tables. Each table row pairs an input with the result expected from
// every function under test, and a loop runs the rows under SCOPED_TRACE so that a failure names
// its input. The file tests share a fixture that writes raw bytes into its work directory. They
// compare ReadBoundedFile, BoundedRowReader and the line reader ApriFile on the same paths.
// ApriFile finds its files through SetFilesDirectoryProvider, which is set for those calls and
// cleared again before the test ends.
TEST(Numbers, EachFormatKeepsItsOwnRule) {
  // Each row's text is parsed under both rule sets, and nullopt means that rule set refuses it.
  struct Case {
    const char* text;
    // Result under kFileIntRules: leading blanks, a sign and the "$", "x" and "0x" prefixes are
    // allowed, within the signed 32-bit range.
    std::optional<std::int64_t> file;      // the program's files
    // Result under kUnsignedRules: only plain decimal or "0x" hex is allowed, up to 4294967295, so
    // "+7", "-42" and "$1F" are refused.
    std::optional<std::int64_t> unsignedValue;  // identifiers, keys, the simulator
  } cases[] = {
      {"42", 42, 42},
      {"  42", 42, std::nullopt},
      {"-42", -42, std::nullopt},
      {"+7", 7, std::nullopt},
      {"$1F", 0x1F, std::nullopt},
      {"x1f", 0x1F, std::nullopt},
      {"0x1F", 0x1F, 0x1F},
      {"-0x10", -16, std::nullopt},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", std::nullopt, 2147483648},
      {"-2147483648", -2147483648LL, std::nullopt},
      {"4294967295", std::nullopt, 4294967295},
      {"4294967296", std::nullopt, std::nullopt},
      {"0xFFFFFFFFF", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"010", 10, 10},  // never octal
      {"12a", std::nullopt, std::nullopt},
      {"12 ", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"1F", std::nullopt, std::nullopt},
  };
  // SCOPED_TRACE tags every expectation in the loop with the input text, so a failing row can be
  // told apart from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(foundation::ParseNumber(c.text, foundation::kFileIntRules), c.file);
    // "2147483648" shows where the rule sets part: it is one past the signed limit, so
    // kFileIntRules refuses it, but kUnsignedRules accepts it.
    EXPECT_EQ(foundation::ParseNumber(c.text, foundation::kUnsignedRules), c.unsignedValue);
  }
  // The most negative 32-bit value must parse as itself. Building it as a magnitude and then
  // negating it would overflow.
  EXPECT_EQ(TextToInt("-2147483648"), std::optional<std::int32_t>(INT32_MIN));
  // The second argument is an inclusive upper bound: 300 against 255 is refused, and 255 itself is
  // accepted.
  EXPECT_EQ(foundation::ParseUnsigned("300", 255), std::nullopt);
  EXPECT_EQ(foundation::ParseUnsigned("255", 255), 255u);
}

// The table shows how the lenient Hex4ToWord behaves: a non-hex character counts as zero ("12G4"
// gives 0x1204), a short text is padded with zeros on the right ("12" gives 0x1200), and text past
// four characters is ignored. StrictHex4ToWord accepts exactly four hex digits in either case.
TEST(Numbers, FourDigitWords) {
  struct Case {
    const char* text;
    std::uint16_t word;
    bool strict;  // exactly four hexadecimal digits
  } cases[] = {
      {"ff00", 0xFF00, true}, {"FF00", 0xFF00, true}, {"Ff00", 0xFF00, true}, {"12G4", 0x1204, false},
      {"1234XYZ", 0x1234, false}, {"12", 0x1200, false}, {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A short text is never read past its end (the sanitiser sees to that).
    const std::string exact(c.text);
    // The view is built from a string of exactly the text's length, so a read past four characters
    // or past the end would touch memory outside it.
    EXPECT_EQ(foundation::Hex4ToWord(std::string_view(exact.data(), exact.size())), c.word);
    EXPECT_EQ(foundation::StrictHex4ToWord(exact).has_value(), c.strict);
  }
  // The output is upper-case and zero-padded to four digits.
  EXPECT_EQ(foundation::WordToHex4(0), "0000");
  EXPECT_EQ(foundation::WordToHex4(0xFFFF), "FFFF");
  EXPECT_EQ(foundation::WordToHex4(0x00AB), "00AB");
  // Only the low 16 bits appear: 0x12345 prints as "2345".
  EXPECT_EQ(foundation::WordToHex4(0x12345), "2345");
}

class BoundedFileTest : public ::testing::Test {
 protected:
  // Writing in binary keeps "\r\n" exactly as given. The temporary stream is closed at the end of
  // its statement, so the file is complete before the path is returned.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test::WorkDir dir_{false};
};

TEST_F(BoundedFileTest, OnlyRegularFilesWithinTheBound) {
  const fs::path fifo = dir_ / "fifo";
  // A named pipe with no writer would block a plain open for reading, so the reader has to turn it
  // away before it blocks.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  // /dev/zero never ends, so a reader that follows this link must refuse the target as not regular
  // instead of reading it.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  // The file is five bytes long (a, CR, LF, b, LF), so a limit of 5 passes and a limit of 4 is too
  // large: the bound is inclusive.
  const fs::path small = Write("small.txt", "a\r\nb\n");
  struct Case {
    const char* what;
    fs::path path;
    std::size_t limit;
    FileReadResult result;
  } cases[] = {
      {"regular", small, 64, FileReadResult::kOk},
      {"exactly the bound", small, 5, FileReadResult::kOk},
      {"past the bound", small, 4, FileReadResult::kTooLarge},
      {"pipe without a writer", fifo, 64, FileReadResult::kNotRegular},
      {"link to a device", dir_ / "zero", 64, FileReadResult::kNotRegular},
      {"folder", dir_ / "folder", 64, FileReadResult::kNotRegular},
      {"missing", dir_ / "absent", 64, FileReadResult::kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The output starts non-empty to check that a failed read leaves it empty and a successful one
    // replaces it, rather than appending.
    std::string bytes = "left over";
    EXPECT_EQ(foundation::ReadBoundedFile(c.path, c.limit, bytes), c.result);
    EXPECT_EQ(bytes, c.result == FileReadResult::kOk ? "a\r\nb\n" : "");
    foundation::BoundedRowReader reader(c.limit, 16);
    // The streaming reader opens a file that is too large without complaint. Its bound is enforced
    // while rows are read, as the last test shows through Fault.
    EXPECT_EQ(reader.Open(c.path) == FileReadResult::kOk,
              c.result == FileReadResult::kOk || c.result == FileReadResult::kTooLarge);
  }
  // The program's line reader refuses them too: a link to a device as the
  // configuration file would feed it for ever, a pipe would hold it in open().
  SetFilesDirectoryProvider([this] { return dir_.Path(); });
  // ApriFile returns 0 when it refuses a name and 1 when it opens one. Names are resolved in the
  // provided directory.
  EXPECT_EQ(ApriFile("zero"), 0);
  EXPECT_EQ(ApriFile("fifo"), 0);
  EXPECT_EQ(ApriFile("folder"), 0);
  ASSERT_EQ(ApriFile("small.txt"), 1);
  // The one file that was opened is closed before the provider is cleared, so no open file
  // outlives the test.
  ChiudiFile();
  SetFilesDirectoryProvider(nullptr);
}

TEST_F(BoundedFileTest, RowsEndAtLineFeedWithOrWithoutCarriageReturn) {
  // A CR before an LF is dropped, an empty line stays as an empty row, and text with no final LF
  // still counts as a row.
  EXPECT_EQ(foundation::SplitRows("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  // A trailing LF ends the last row without adding an empty one after it.
  EXPECT_EQ(foundation::SplitRows("a\r\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(foundation::SplitRows("").empty());

  const fs::path path = Write("rows.txt", "one\r\ntwo\n\nlast");
  foundation::BoundedRowReader reader(1024, 16);
  ASSERT_EQ(reader.Open(path), FileReadResult::kOk);
  std::vector<std::string> rows;
  // Next returns false at the end of the file, and the same string is reused for each row.
  for (std::string row; reader.Next(row);) rows.push_back(row);
  EXPECT_EQ(rows, (std::vector<std::string>{"one", "two", "", "last"}));
  // Reaching the end is not a failure.
  EXPECT_FALSE(reader.Failed());
  // RowNumber counts the rows returned, here all four, including the empty one.
  EXPECT_EQ(reader.RowNumber(), 4u);
}

TEST_F(BoundedFileTest, TheStreamStopsAtItsBounds) {
  std::string row;
  // A row past its bound, also one that never ends.
  foundation::BoundedRowReader longRow(1 << 20, 8);
  ASSERT_EQ(longRow.Open(Write("long.txt", "short\n" + std::string(100000, 'x'))), FileReadResult::kOk);
  // "short" has five characters, so it fits the 8-character row bound.
  EXPECT_TRUE(longRow.Next(row));
  // The row of 100000 x characters is refused outright rather than returned in pieces.
  EXPECT_FALSE(longRow.Next(row));
  EXPECT_EQ(longRow.Fault(), FileReadResult::kTooLarge);
  // Short rows past the file's bound.
  std::string many;
  // The file is 100000 empty rows, one byte each, far past the 1000-byte file bound even though
  // every row is within its own bound.
  for (int i = 0; i < 100000; ++i) many += "\n";
  foundation::BoundedRowReader bounded(1000, 8);
  ASSERT_EQ(bounded.Open(Write("many.txt", many)), FileReadResult::kOk);
  std::size_t rows = 0;
  while (bounded.Next(row)) ++rows;
  EXPECT_EQ(bounded.Fault(), FileReadResult::kTooLarge);
  // Rows stop once the file bound is reached, so no more than 1000 can be counted.
  EXPECT_LE(rows, 1000u);
}

}  // namespace foundation_test
