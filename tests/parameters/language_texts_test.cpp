// Language texts: the four files, the built-in English texts, caption rows.

#include "parameters/language_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/parameters/text_file_fixture.h"

namespace {

class LanguageTextsTest : public test::FilesDirFixture {
 protected:
  // LanguageTexts is shared by every test, so it is emptied first. Each test then sees only what
  // InitScritte wrote.
  LanguageTextsTest() : test::FilesDirFixture(false) { LanguageTexts.fill(""); }

  // A language file of `count` counted rows "T<row>", captions with a blank.
  static std::string File(int count) {
    std::string s;
    for (int row = 0; row < count; ++row)
      s += (IsCaptionRow(row) ? " T" : "T") + std::to_string(row) + "\r\n";
    return s;
  }
};

TEST_F(LanguageTextsTest, FileNameByIndex) {
  EXPECT_STREQ(LanguageFileName(0), "ing_k.lan");
  EXPECT_STREQ(LanguageFileName(1), "fra_k.lan");
  EXPECT_STREQ(LanguageFileName(2), "ted_k.lan");
  // Every index from 3 up, including 255, falls back to the same name.
  for (int index : {3, 4, 200, 255}) EXPECT_STREQ(LanguageFileName(static_cast<std::uint8_t>(index)), "free_k.lan");
}

TEST_F(LanguageTextsTest, LoadsRowsWithProfileNameBeforeCaptions) {
  // Index 7 passed below selects free_k.lan.
  Write("free_k.lan", File(210));
  // InitScritte returns 1 when the language file was read.
  EXPECT_EQ(InitScritte("ACME", 7), 1);
  // Row 0 is a caption row: "ACME" is followed by the file's own " T0", which gives "ACME T0".
  EXPECT_EQ(LanguageTexts[0], "ACME T0");
  EXPECT_EQ(LanguageTexts[2], "T2");
  EXPECT_EQ(LanguageTexts[191], "ACME T191");
  EXPECT_EQ(LanguageTexts[201], "T201");  // rows after the 202nd are ignored
  // Rows that stay English whatever the file holds.
  EXPECT_EQ(LanguageTexts[57], "CORRUPTED FILE (OR FROM PREVIOUS RELEASE), OPEN IS NOT POSSIBLE!");
  // Rows 57, 168 and 169 hold English texts even though the file supplies "T57", "T168" and
  // "T169".
  EXPECT_EQ(LanguageTexts[168], "Min Time Steps(msec)");
  EXPECT_EQ(LanguageTexts[169], "Max. Time(sec)");
}

TEST_F(LanguageTextsTest, CommentAndEmptyRowsDoNotShiftNumbering) {
  std::string file = File(202);
  // Rows starting with '*' or ';', an empty row and a row holding only a blank are inserted before
  // T5, and the expectations show that none of them uses up a row number.
  file.insert(file.find("T5\r\n"), "* comment\r\n;another\r\n\r\n \r\n");
  Write("ing_k.lan", file);
  ASSERT_EQ(InitScritte("", 0), 1);
  EXPECT_EQ(LanguageTexts[5], "T5");
  EXPECT_EQ(LanguageTexts[6], "T6");
  EXPECT_EQ(LanguageTexts[3], " T3");  // empty profile name: the caption's own blank stays
}

TEST_F(LanguageTextsTest, ShortFileLeavesEmptyTextsAndStillCountsAsRead) {
  // Index 2 selects ted_k.lan, which here holds only rows 0 to 9.
  Write("ted_k.lan", File(10));
  EXPECT_EQ(InitScritte("X", 2), 1);
  EXPECT_EQ(LanguageTexts[9], "T9");
  // Row 95 is missing from the file, so it stays empty.
  EXPECT_EQ(LanguageTexts[95], "");
  // Row 108 is a caption row with no file text, so it holds the profile name alone.
  EXPECT_EQ(LanguageTexts[108], "X");
}

TEST_F(LanguageTextsTest, MissingFileGivesBuiltInTexts) {
  // Row 200 is preset to show that the built-in fallback leaves this row alone.
  LanguageTexts[200] = "kept";
  // Index 1 selects fra_k.lan, which is absent, so the result is 0 and the built-in texts are
  // used.
  EXPECT_EQ(InitScritte("ACME", 1), 0);
  EXPECT_EQ(LanguageTexts[TxtNotConnected], "NOT CONNECTED");
  // Built-in caption texts get the profile name as well.
  EXPECT_EQ(LanguageTexts[108], "ACME Corvan - Parameters -");
  EXPECT_EQ(LanguageTexts[TxtLanguageConfiguration], "Language Configuration");  // stored alone
  EXPECT_EQ(LanguageTexts[160], "Chopper not responding. ");
  EXPECT_EQ(LanguageTexts[200], "kept");
  // A failed load leaves no file open.
  EXPECT_FALSE(InFileOpen());
}

class ShippedLanguageFiles : public test::FilesDirFixture {
 protected:
  ShippedLanguageFiles() : test::FilesDirFixture(true) {}
};

TEST_F(ShippedLanguageFiles, EveryFileHasTheRowsInPlace) {
  for (std::uint8_t index : {0, 1, 2, 3}) {
    SCOPED_TRACE(LanguageFileName(index));
    ASSERT_EQ(InitScritte("P", index), 1);
    for (int row = 0; row < kLanguageTextCount; ++row) {
      const std::string& text = LanguageTexts[static_cast<std::size_t>(row)];
      EXPECT_FALSE(text.empty()) << row;
      if (IsCaptionRow(row)) {
        // rfind with a start of 0 checks the prefix: every caption row must begin with the name
        // "P" and a blank.
        EXPECT_EQ(text.rfind("P ", 0), 0u) << row << ": " << text;
      }
    }
    // The rows sit in place: the adapter names read the same in every language.
    EXPECT_EQ(LanguageTexts[37], "PEAK");
    EXPECT_EQ(LanguageTexts[38], "KVASER");
  }
  ASSERT_EQ(InitScritte("", 0), 1);
  for (int row = 0; row < kLanguageTextCount; ++row) {
    // Rows 191 and 200 are exempt from the comparison with the built-in texts. All other rows of
    // ing_k.lan must match.
    if (row == 191 || row == 200) continue;
    EXPECT_EQ(LanguageTexts[static_cast<std::size_t>(row)], BuiltInLanguageText(row)) << row;
  }
}

}  // namespace
