// Language texts: the four files, the built-in English texts, caption rows.
// Files are written in the tests; what they must give is spelled out here.

#include "foundation/language_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/foundation/text_file_fixture.h"
#include "tests/support/saved_state.h"

namespace {

// The rows that are window and box captions, as the file format gives them.
constexpr int kCaptionRows[] = {0,  1,  3,  13,  16,  23,  27,  29,  31,  40,  42,  50,
                                52, 99, 106, 108, 127, 133, 142, 150, 152, 167, 183, 191};

bool IsCaption(int row) { return std::find(std::begin(kCaptionRows), std::end(kCaptionRows), row) != std::end(kCaptionRows); }

class LanguageTextsTest : public test::FilesDirFixture {
 protected:
  LanguageTextsTest() : test::FilesDirFixture(false) { LanguageTexts.fill(""); }

  // A language file of `count` counted rows "T<row>"; a caption row starts
  // with a blank, as real captions do (" Corvan - ...").
  static std::string File(int count) {
    std::string s;
    for (int row = 0; row < count; ++row) s += (IsCaption(row) ? " T" : "T") + std::to_string(row) + "\r\n";
    return s;
  }

  test::Saved<std::array<std::string, kLanguageTextCount>> texts_{LanguageTexts};
  test::Saved<bool> loaded_{LanguageTextsLoaded};
};

TEST_F(LanguageTextsTest, FileNameByIndex) {
  EXPECT_STREQ(LanguageFileName(0), "ing_k.lan");
  EXPECT_STREQ(LanguageFileName(1), "fra_k.lan");
  EXPECT_STREQ(LanguageFileName(2), "ted_k.lan");
  for (int index : {3, 4, 200, 255}) EXPECT_STREQ(LanguageFileName(static_cast<std::uint8_t>(index)), "free_k.lan");
}

TEST_F(LanguageTextsTest, LoadsRowsWithProfileNameBeforeCaptions) {
  Write("free_k.lan", File(210));
  EXPECT_EQ(InitScritte("ACME", 7), 1);
  struct Row {
    int row;
    const char* text;
  };
  const Row rows[] = {
      {0, "ACME T0"},     {1, "ACME T1"},     {2, "T2"},        {3, "ACME T3"},     {30, "T30"},
      {31, "ACME T31"},   {32, "T32"},        {108, "ACME T108"}, {190, "T190"},  {191, "ACME T191"},
      {200, "T200"},      {201, "T201"},  // rows after the 202nd are ignored
      // Rows that stay English whatever the file holds.
      {57, "CORRUPTED FILE (OR FROM PREVIOUS RELEASE), OPEN IS NOT POSSIBLE!"},
      {168, "Min Time Steps(msec)"},
      {169, "Max. Time(sec)"},
  };
  for (const Row& r : rows) EXPECT_EQ(LanguageTexts[static_cast<std::size_t>(r.row)], r.text) << r.row;
  // Exactly the caption rows carry the name.
  for (int row = 0; row < kLanguageTextCount; ++row) {
    if (row == 57 || row == 168 || row == 169) continue;
    const std::string& text = LanguageTexts[static_cast<std::size_t>(row)];
    EXPECT_EQ(text.rfind("ACME ", 0) == 0, IsCaption(row)) << row << ": " << text;
  }
}

TEST_F(LanguageTextsTest, CommentAndEmptyRowsDoNotShiftNumbering) {
  std::string file = File(202);
  file.insert(file.find("T5\r\n"), "* comment\r\n;another\r\n\r\n \r\n");
  Write("ing_k.lan", file);
  ASSERT_EQ(InitScritte("", 0), 1);
  EXPECT_EQ(LanguageTexts[5], "T5");
  EXPECT_EQ(LanguageTexts[6], "T6");
  EXPECT_EQ(LanguageTexts[3], " T3");  // empty profile name: the caption's own blank stays
}

TEST_F(LanguageTextsTest, LineFeedRowsAndEightBitTextsReadAsWritten) {
  // A German file with LF line ends and cp1252 letters, written by hand.
  std::string file = " Corvan - Erfassung -\n \xDC" "bertragung\nDATEN WERDEN GESENDET...\n";
  for (int row = 3; row < 202; ++row) file += "Zeile\n";
  Write("ted_k.lan", file);
  ASSERT_EQ(InitScritte("P", 2), 1);
  EXPECT_EQ(LanguageTexts[0], "P Corvan - Erfassung -");
  EXPECT_EQ(LanguageTexts[1], "P \xDC" "bertragung");
  EXPECT_EQ(LanguageTexts[2], "DATEN WERDEN GESENDET...");
  EXPECT_EQ(LanguageTexts[201], "Zeile");
}

TEST_F(LanguageTextsTest, ShortFileLeavesEmptyTextsAndStillCountsAsRead) {
  Write("ted_k.lan", File(10));
  EXPECT_EQ(InitScritte("X", 2), 1);
  EXPECT_EQ(LanguageTexts[9], "T9");
  EXPECT_EQ(LanguageTexts[95], "");
  EXPECT_EQ(LanguageTexts[108], "X");
}

TEST_F(LanguageTextsTest, MissingFileGivesBuiltInTexts) {
  LanguageTexts[200] = "kept";
  EXPECT_EQ(InitScritte("ACME", 1), 0);
  struct Row {
    int row;
    const char* text;
  };
  const Row rows[] = {
      {TxtNotConnected, "NOT CONNECTED"},
      {108, "ACME Corvan - Parameters -"},
      {31, "ACME Corvan - Device Configuration -"},
      {TxtLanguageConfiguration, "Language Configuration"},  // stored alone
      {TxtConfigCorrupted, "File CONFIG.WLX is corrupted and will be rewritten"},
      {160, "Chopper not responding. "},
      {200, "kept"},
  };
  for (const Row& r : rows) EXPECT_EQ(LanguageTexts[static_cast<std::size_t>(r.row)], r.text) << r.row;
  EXPECT_FALSE(InFileOpen());
}

class ShippedLanguageFiles : public test::FilesDirFixture {
 protected:
  ShippedLanguageFiles() : test::FilesDirFixture(true) {}
  test::Saved<std::array<std::string, kLanguageTextCount>> texts_{LanguageTexts};
  test::Saved<bool> loaded_{LanguageTextsLoaded};
};

TEST_F(ShippedLanguageFiles, EveryFileHasTheRowsInPlace) {
  for (std::uint8_t index : {0, 1, 2, 3}) {
    SCOPED_TRACE(LanguageFileName(index));
    ASSERT_EQ(InitScritte("P", index), 1);
    for (int row = 0; row < kLanguageTextCount; ++row) {
      const std::string& text = LanguageTexts[static_cast<std::size_t>(row)];
      EXPECT_FALSE(text.empty()) << row;
      EXPECT_EQ(text.rfind("P ", 0) == 0, IsCaption(row)) << row << ": " << text;
    }
    // The rows sit in place: the adapter names read the same in every language.
    EXPECT_EQ(LanguageTexts[37], "PEAK");
    EXPECT_EQ(LanguageTexts[38], "KVASER");
  }
  // The English file.
  ASSERT_EQ(InitScritte("", 0), 1);
  EXPECT_EQ(LanguageTexts[0], " Corvan - Acquisition -");
  EXPECT_EQ(LanguageTexts[2], "TRANSMITTING DATA...");
  EXPECT_EQ(LanguageTexts[31], " Corvan - Device Configuration -");
  EXPECT_EQ(LanguageTexts[TxtNotConnected], "NOT CONNECTED");
  EXPECT_EQ(LanguageTexts[TxtCommandRefused], "COMMAND REFUSED BY DEVICE");
}

}  // namespace
