// The line reader and writer every file format is built on.

#include "foundation/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/text_file_fixture.h"

namespace {

using TextFileTest = test::FilesDirFixture;

// Builds count copies of row, each ended by a line feed; Rows(98, "*x") followed by a data row
// puts that row 99th, which is how the tests probe the readers' row limits.
std::string Rows(int count, const std::string& row) {
  std::string s;
  for (int i = 0; i < count; ++i) s += row + "\n";
  return s;
}

// One file image and what the first ReadRow must return (ok) and leave in RowText (row), whether
// or not the read succeeds.
struct ReadRowCase {
  const char* what;
  std::string file;
  bool ok;
  std::string row;
};

// ReadRow skips rows starting with * or ;, empty rows and a row of a single blank, but only so
// many: after 98 skipped rows DATA is still reached, after 99 the call fails while RowText already
// holds DATA. A last row without a line feed fails too, yet its text is kept.
TEST_F(TextFileTest, ReadRowLimits) {
  const std::vector<ReadRowCase> cases = {
      {"comment, empty and one-blank rows are skipped", "*c\n;c\n\n \nDATA\n", true, "DATA"},
      {"two blanks are a row", "  \nX\n", true, "  "},
      {"98 comment rows then data", Rows(98, "*x") + "DATA\n", true, "DATA"},
      {"99 comment rows then data fails", Rows(99, "*x") + "DATA\n", false, "DATA"},
      {"1999 characters come back whole", std::string(1999, 'a') + "\n", true, std::string(1999, 'a')},
      {"last row without line feed fails", "LAST", false, "LAST"},
      {"end of file gives the empty text", "", false, ""},
      {"CR LF and LF read alike", "ROW\r\nNEXT\r\n", true, "ROW"},
      {"a zero byte ends the text", std::string("AB\0CD\n", 6), true, "AB"},
      {"a lone CR stays in the row", "A\rB\n", true, "A\rB"},
  };
  for (const ReadRowCase& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWith(c.file);
    EXPECT_EQ(ReadRow(), c.ok);
    EXPECT_EQ(RowText(), c.row);
    // Each case opens its own file, and ApriFile refuses a second one while one is open.
    ChiudiFile();
  }
}

// A row longer than 1999 characters comes back in pieces: the first 1999 characters, then the rest
// with the 2000th character dropped, so X appears in no returned row.
TEST_F(TextFileTest, LongRowIsSplitAndLosesOneCharacter) {
  std::string row(1999, 'a');
  row += 'X';                  // the 2000th character is lost
  row += std::string(500, 'b');
  OpenWith(row + "\nNEXT\n");
  ASSERT_TRUE(ReadRow());
  EXPECT_EQ(RowText(), std::string(1999, 'a'));
  ASSERT_TRUE(ReadRow());
  EXPECT_EQ(RowText(), std::string(500, 'b'));
  ASSERT_TRUE(ReadRow());
  EXPECT_EQ(RowText(), "NEXT");
}

TEST_F(TextFileTest, LineFeedAndCrLfFilesReadTheSame) {
  const std::string lf = "[Info]\n*comment\nA;B;\n\nKey=1\n[Stop]\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::vector<std::string> rows[2];
  int i = 0;
  for (const std::string& file : {lf, crlf}) {
    OpenWith(file);
    while (ReadRow()) rows[i].push_back(RowText());
    ChiudiFile();
    ++i;
  }
  // The comment row and the empty row are skipped, leaving four rows in each form.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"[Info]", "A;B;", "Key=1", "[Stop]"}));
  EXPECT_EQ(rows[0], rows[1]);
}

struct FindCase {
  const char* what;
  std::string file;
  std::string text;
  bool found;
};

// The row limit depends on the text sought: [Info] is found on the 99th row but not the 100th,
// while [Table] is still found after 500 rows. Matching is by containment, a [Stop] row ends the
// search for [B], and comment rows never match.
TEST_F(TextFileTest, FindStringLimits) {
  const std::vector<FindCase> cases = {
      {"[Info] on the 99th row is found", Rows(98, "row") + "[Info]\n", "[Info]", true},
      {"[Info] on the 100th row is not found", Rows(99, "row") + "[Info]\n", "[Info]", false},
      {"[Table] after 500 rows is found", Rows(500, "row") + "[Table]\n", "[Table]", true},
      {"a section after [Stop] is not found", "[A]\n[Stop]\n[B]\n", "[B]", false},
      {"a row that merely contains the text matches", "x[End]y\n", "[End]", true},
      {"a last row without line feed is never found", "one\n[Last]", "[Last]", false},
      {"comment rows do not match", ";[X]\n*[X]\n", "[X]", false},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWith(c.file);
    EXPECT_EQ(FindString(c.text), c.found);
    ChiudiFile();
  }
}

// FindSubString finds [T] as the 100th row but not as the 101st, after reading 100 rows that lack
// it.
TEST_F(TextFileTest, FindSubStringGivesUpAfterHundredRows) {
  OpenWith(Rows(99, "row") + "[T]\n");
  EXPECT_TRUE(FindSubString("[T]"));
  ChiudiFile();
  OpenWith(Rows(100, "row") + "[T]\n");
  EXPECT_FALSE(FindSubString("[T]"));
  // The search goes on from where it stopped.
  EXPECT_TRUE(FindString("[T]"));
}

// Every search consumes rows, so [A] behind the current position is missed until SetPosInitFile
// moves back to the first row.
TEST_F(TextFileTest, SearchOnlyGoesForwardUntilRewound) {
  OpenWith("[A]\n[B]\n");
  EXPECT_TRUE(FindString("[B]"));
  EXPECT_FALSE(FindString("[A]"));
  SetPosInitFile();
  EXPECT_TRUE(FindString("[A]"));
}

// Each call reads one row: for key= it returns everything after the first =, an empty text when
// the key stands alone, WORD for any other row, and 0 at end of file or on an unterminated last
// row.
TEST_F(TextFileTest, DopoUguale) {
  OpenWith("Release=2\nRelease=2\nRelease\nA=b=c\nrelease=1\n");
  EXPECT_EQ(DopoUguale("Release"), "2");
  EXPECT_EQ(DopoUguale("Other"), "WORD");  // consumes its row
  EXPECT_EQ(DopoUguale("Release"), "");    // key alone
  EXPECT_EQ(DopoUguale("A"), "b=c");       // split at the first "="
  EXPECT_EQ(DopoUguale("Release"), "WORD");  // case matters
  EXPECT_EQ(DopoUguale("Release"), "0");     // end of file
  ChiudiFile();
  OpenWith("Key=5");  // last row without line feed
  EXPECT_EQ(DopoUguale("Key"), "0");
}

// Fields are counted from zero between semicolons and returned with their blanks; an empty field,
// a field past the end or a negative index gives an empty text.
TEST_F(TextFileTest, DopoPuntoeVirgolaFields) {
  struct Case {
    std::string row;
    int field;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"a;b", 0, "a"},   {"a;b", 1, "b"},     {"a;b", 2, ""},     {"a;b;", 2, ""},   {"a;;c", 1, ""},
      {"a;;c", 2, "c"},  {" x ;y", 0, " x "}, {"a;b", 9, ""},     {"", 0, ""},       {"a;b", -1, ""},
  };
  for (const Case& c : cases) {
    // ReadRow would skip an empty row, so for that case a placeholder row is read and RowBuffer is
    // cleared by hand.
    OpenWith(c.row.empty() ? std::string("x\n") : c.row + "\n");
    ReadRow();
    if (c.row.empty()) RowBuffer[0] = '\0';
    EXPECT_EQ(DopoPuntoeVirgola(c.field), c.value) << c.row << " field " << c.field;
    ChiudiFile();
  }
}

// Each call writes its text and a CR LF; a trailing LF in the text is replaced rather than
// doubled, other bytes pass unchanged, and after CloseOutFile further calls are ignored.
TEST_F(TextFileTest, ScriviFraseWritesCrLf) {
  ASSERT_TRUE(OpenOutFile("out.txt"));
  ScriviFrase("A");
  ScriviFrase("[Stop]\n");
  ScriviFrase("");
  ScriviFrase("\xE9;=");
  ASSERT_TRUE(CloseOutFile());
  EXPECT_EQ(Read("out.txt"), "A\r\n[Stop]\r\n\r\n\r\n\xE9;=\r\n");
  ScriviFrase("lost");  // OutFile closed: nothing happens
  EXPECT_EQ(Read("out.txt"), "A\r\n[Stop]\r\n\r\n\r\n\xE9;=\r\n");
}

// Until CloseOutFile the target keeps its old bytes; closing replaces it and leaves OutFileError
// empty, while AbandonOutFile drops what was written and keeps the old file.
TEST_F(TextFileTest, OutFileReplacesTheFileOnlyWhenClosed) {
  Write("out.txt", "old\r\n");
  ASSERT_TRUE(OpenOutFile("out.txt"));
  ScriviFrase("new");
  EXPECT_EQ(Read("out.txt"), "old\r\n");  // an interruption here loses nothing
  ASSERT_TRUE(CloseOutFile());
  EXPECT_EQ(Read("out.txt"), "new\r\n");
  EXPECT_TRUE(OutFileError().empty());

  ASSERT_TRUE(OpenOutFile("out.txt"));
  ScriviFrase("dropped");
  AbandonOutFile();
  EXPECT_FALSE(OutFileOpen());
  EXPECT_EQ(Read("out.txt"), "new\r\n");
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});

  // A folder that cannot take the file: refused, with the reason.
  EXPECT_FALSE(OpenOutFile("missing\\out.txt"));
  EXPECT_FALSE(OutFileError().empty());
}

TEST_F(TextFileTest, NamesResolveInWorkingDirectoryIgnoringCase) {
  Write("Config.WLX", "X\n");
  EXPECT_EQ(ApriFile("config.wlx"), 1);
  EXPECT_EQ(ApriFile("config.wlx"), 0);  // one file at a time
  ChiudiFile();
  ChiudiFile();  // closing twice is harmless
  EXPECT_EQ(ApriFile("missing.txt"), 0);
  EXPECT_EQ(ApriFile(""), 0);  // the directory itself
  // A writer replaces the file under the name that was found.
  ASSERT_TRUE(OpenOutFile("CONFIG.wlx"));
  ScriviFrase("Y");
  CloseOutFile();
  EXPECT_EQ(Read("Config.WLX"), "Y\r\n");
}

// TrimTrailingBlanks cuts only blanks at the end, RemoveSemicolons drops every semicolon, and
// TuttiPuntoVirgola is true only for a non-empty text made of semicolons alone.
TEST(RowHelpers, TrimSemicolonsAndEmptyFields) {
  EXPECT_EQ(TrimTrailingBlanks("NAME  "), "NAME");
  EXPECT_EQ(TrimTrailingBlanks("   "), "");
  EXPECT_EQ(TrimTrailingBlanks(" A B "), " A B");
  EXPECT_EQ(RemoveSemicolons(";a;;b;"), "ab");
  EXPECT_TRUE(TuttiPuntoVirgola(";;;"));
  EXPECT_FALSE(TuttiPuntoVirgola(""));
  EXPECT_FALSE(TuttiPuntoVirgola(";a;"));
}

// TextToInt accepts leading blanks, an optional sign and a $, x or 0x hexadecimal prefix, and the
// result must fit a signed 32-bit value: 0x7FFFFFFF and -2147483648 pass, while 2147483648 and
// 0x80000000 give nullopt rather than wrapping. Trailing blanks, stray letters, a bare sign or
// prefix and empty text also give nullopt.
TEST(TextToInt, Conversions) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"  42", 42},
      {"-7", -7},
      {"+7", 7},
      {"$1F", 31},
      {"x1f", 31},
      {"0x7FFFFFFF", 2147483647},
      {"-2147483648", -2147483648LL},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"0x80000000", std::nullopt},
      {"12 ", std::nullopt},
      {"1a", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"WORD", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
