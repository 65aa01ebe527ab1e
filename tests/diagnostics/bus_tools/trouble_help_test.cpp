/*
 * Checks the alarm help lookup and the help style file. SetFolder names the help folder, and
 * Select chooses the controller's page from it. Find then searches that page for the alarm's
 * anchor, reading the page once for many lookups and keeping the last hit as the link.
 * ReadTroubleStyle reads the four keys BACKGROUND, FONTCOLOR, FONTSIZE and FONT in that order. It
 * keeps the values read before any failure and reports the first bad value as text.
 */
#include "diagnostics/bus_tools/trouble_help.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the \r\n line ends byte for byte.
void WritePage(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// Each alarm gets the anchor AlarmAnchor names, so Find hits exactly the listed alarms.
std::string Page(const std::vector<int>& alarms) {
  std::string page = "<html><body>\r\n";
  for (int alarm : alarms) page += "<a name=\"" + AlarmAnchor(static_cast<std::uint8_t>(alarm)) + "\"></a><p>help</p>\r\n";
  return page + "</body></html>\r\n";
}

TEST(TroubleHelpFolder, ListsHtmFilesInAnyCaseByName) {
  test::WorkDir dir(false);
  // Only regular files ending in .htm, in any letter case, are listed, sorted by name without
  // regard to case. The .html and .txt files and the directory D.htm are left out.
  for (const char* name : {"b3+.HTM", "A2+.htm", "notes.txt", "c.html", "a1.Htm"}) WritePage(dir / name, "x");
  fs::create_directory(dir / "D.htm");
  EXPECT_EQ(ListTroubleFiles(dir.Path()), (std::vector<std::string>{"a1.Htm", "A2+.htm", "b3+.HTM"}));
  EXPECT_TRUE(ListTroubleFiles(dir / "missing").empty());
}

TEST(TroubleHelpFolder, ChoosesTheFileAndFindsAlarmsReadingItOnce) {
  test::WorkDir dir(false);
  WritePage(dir / "ac2+.htm", Page({7}));
  WritePage(dir / "ac3+.htm", Page({7, 12, 123}));
  TroubleHelp help;
  help.SetFolder(dir.Path());
  EXPECT_FALSE(help.Find(7)) << "nothing chosen yet";
  // Select matches the page without regard to letter case; "HP" matches none.
  help.Select("AC3X");
  ASSERT_TRUE(help.TroubleFileFound());
  EXPECT_EQ(help.TroubleFile(), dir / "ac3+.htm") << "opened under its name on disk";
  EXPECT_TRUE(help.Find(7));
  EXPECT_TRUE(help.Find(123));
  EXPECT_EQ(help.LinkAnchor(), "\xE7" "alarm123");
  EXPECT_FALSE(help.Find(13));
  EXPECT_EQ(help.LinkAnchor(), "\xE7" "alarm123") << "a miss keeps the last link";
  // Four lookups read the file only once.
  EXPECT_EQ(help.FileReads(), 1);

  help.Select("HP");
  EXPECT_FALSE(help.TroubleFileFound());
  EXPECT_FALSE(help.Find(7));
}

// A chosen file that cannot be read answers 0 and the other file's text is
// no longer searched.
TEST(TroubleHelpFolder, AnUnreadableFileAnswersNoHelpAndDropsTheOldText) {
  test::WorkDir dir(false);
  WritePage(dir / "ac2+.htm", Page({7}));
  WritePage(dir / "ac3+.htm", Page({7}));
  TroubleHelp help;
  help.SetFolder(dir.Path());
  help.Select("AC2");
  ASSERT_TRUE(help.Find(7));
  help.Select("AC3");
  // The chosen file is gone before its first Find, so nothing is loaded, and the page found
  // earlier is not searched.
  fs::remove(dir / "ac3+.htm");
  EXPECT_FALSE(help.Find(7));
  EXPECT_EQ(help.LoadedBytes(), 0U);
  EXPECT_EQ(help.LinkFile(), dir / "ac2+.htm") << "the link still names the page last found";

  // Above the size bound: refused the same way.
  {
    std::ofstream out(dir / "ac3+.htm", std::ios::binary);
    out << Page({7});
  }
  // resize_file pads with zero bytes after the page. The anchor stays in place, so only the size
  // decides the outcome.
  fs::resize_file(dir / "ac3+.htm", kMaxHelpFileBytes + 1);
  EXPECT_FALSE(help.Find(7));
  fs::resize_file(dir / "ac3+.htm", kMaxHelpFileBytes);
  EXPECT_TRUE(help.Find(7)) << "exactly the bound is read";
}

TEST(TroubleHelpStyle, ReadsTheFourKeysInOrder) {
  test::WorkDir dir(false);
  struct Case {
    const char* text;
    bool ok;
    TroubleStyle style;
    const char* error;
  };
  const Case cases[] = {
      {"[BACKGROUND]\nBACKGROUND=16777215\n[FONTCOLOR]\nFONTCOLOR=255\n[FONTSIZE]\nFONTSIZE=10\n[FONT]\nFONT=12\n",
       true, {16777215, 255, 10, 12}, ""},
      {"[FONTSIZE]\nFONTSIZE=9\n", true, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
      {"[BACKGROUND]\r\nBACKGROUND=65280\r\n", true, {65280, std::nullopt, std::nullopt, std::nullopt}, ""},
      {"[BACKGROUND]\nBACKGROUND=white\n", false, {}, "'white' is not a valid integer value"},
      {"[BACKGROUND]\nBACKGROUND=1\n[FONTCOLOR]\nCOLOR=1\n", false, {1, std::nullopt, std::nullopt, std::nullopt},
       "'WORD' is not a valid integer value"},
      {"[BACKGROUND]\nBACKGROUND=255\n[FONTCOLOR]\nFONTCOLOR=65280\n[FONTSIZE]\nFONTSIZE=big\n[FONT]\nFONT=3\n", false,
       {255, 65280, std::nullopt, std::nullopt}, "'big' is not a valid integer value"},  // the keys before it hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WritePage(dir / "stile.trs", c.text);
    // Every field starts at 1 so that the test sees which fields the reader clears. A case whose
    // text lacks BACKGROUND still succeeds, but it leaves all four fields empty.
    TroubleStyle style{1, 1, 1, 1};
    std::string error;
    EXPECT_EQ(ReadTroubleStyle(dir / "stile.trs", style, error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(style.background, c.style.background);
    EXPECT_EQ(style.fontColor, c.style.fontColor);
    EXPECT_EQ(style.fontSize, c.style.fontSize);
    EXPECT_EQ(style.font, c.style.font);
  }
  TroubleStyle style;
  std::string error;
  // A missing style file succeeds and leaves the style untouched.
  EXPECT_TRUE(ReadTroubleStyle(dir / "none.trs", style, error)) << "no style file: nothing changes";
  EXPECT_FALSE(style.background);
}

// The sample help folder serves the demo controller's alarms.
TEST(TroubleHelpFolder, TheSampleFolderServesTheDemoController) {
  TroubleHelp help;
  // This is the sample folder shipped with the test data.
  help.SetFolder(test::DataDir() / "trbHelp");
  help.Select("KV TRACTION 48V");
  ASSERT_TRUE(help.TroubleFileFound());
  for (std::uint8_t alarm : {100, 120, 121}) EXPECT_TRUE(help.Find(alarm)) << int{alarm};
  EXPECT_FALSE(help.Find(1));
  TroubleStyle style;
  std::string error;
  ASSERT_TRUE(ReadTroubleStyle(test::DataDir() / "trbHelp" / "stile.trs", style, error)) << error;
  EXPECT_EQ(style.background, 0xF0FFFF);
}

}  // namespace
