// "config.wlx": read, defaults, written back byte for byte.

#include "foundation/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/password_scramble.h"
#include "foundation/program_globals.h"
#include "tests/foundation/text_file_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/saved_state.h"

namespace {

// What the windows would hold, recorded through the hooks.
struct FakeWindows {
  // multi and latency stand for the window settings that the hooks read and write. positionsExist
  // decides what the positions hook reports, so a test can make ScriviCfg find no stored
  // positions. placed and latencySet count hook calls, so a test can tell "set to the same value"
  // apart from "never set".
  bool multi = false;
  std::int32_t latency = 100;
  bool positionsExist = true;
  WindowPositions positions;
  std::vector<std::string> notices;  // told to the user
  int placed = 0;
  int latencySet = 0;
};

// The Saved members are initialized from the globals Config and LongTimeout before the constructor
// body runs, so they see the values from before the body resets them.
class ConfigFileTest : public test::FilesDirFixture {
 protected:
  ConfigFileTest() {
    Config = ProgramConfig{};
    LongTimeout = 0;
    // The hooks are replaced by an empty ConfigHooks first, so no hook from an earlier test
    // survives. Every lambda below captures this, which ties the hooks to this fixture's w.
    ConfigHooks& h = ConfigWindowHooks();
    h = ConfigHooks{};
    // The default password comes from this name: the defaults test expects Codifica("CORVAN") in
    // the written file.
    h.currentProfileName = [] { return std::string("CORVAN"); };
    h.multiWindows = [this] { return w.multi; };
    h.setMultiWindows = [this](bool on) { w.multi = on; };
    h.latency = [this] { return w.latency; };
    h.setLatency = [this](std::int32_t v) {
      w.latency = v;
      ++w.latencySet;
    };
    // Copies w.positions out and returns positionsExist. When that is false, the written file has
    // no "[PositionForms]" section.
    h.positions = [this](WindowPositions& p) {
      p = w.positions;
      return w.positionsExist;
    };
    h.placeWindows = [this](const WindowPositions& p) {
      w.positions = p;
      ++w.placed;
    };
    // Each message for a failed write is collected here, so a test can count the messages and read
    // their text.
    h.notWritten = [this](const std::string& text) { w.notices.push_back(text); };
  }
  // The hooks hold lambdas that capture this, so they are cleared before the fixture and its w are
  // destroyed.
  ~ConfigFileTest() override { ConfigWindowHooks() = ConfigHooks{}; }

  test::Saved<ProgramConfig> config_{Config};
  test::Saved<std::uint8_t> longTimeout_{LongTimeout};
  FakeWindows w;
};

// A complete file as the program writes it.
std::string FullFile(const std::string& password = "Password=abc") {
  // Each section is its header, its rows and then a blank line, all ending in CRLF. Only "[Stop]"
  // gets no blank line. Every section but the last therefore ends at "\r\n\r\n", which Without
  // depends on.
  std::string s;
  auto section = [&](const std::string& name, std::initializer_list<std::string> rows) {
    s += name + "\r\n";
    for (const std::string& r : rows) s += r + "\r\n";
    s += "\r\n";
  };
  section("[Serial]", {"ComPort=3"});
  section("[Password]", {password});
  section("[Tester Advanced]", {"Steps=25", "Samples=7"});
  section("[Language]", {"Lingua=2"});
  section("[Morebyte]", {"Morebyte=4"});
  section("[Device]", {"Device=5"});
  section("[ComDevice]", {"ComDevice=6"});
  section("[Baudrate]", {"Baudrate=4"});
  section("[Board]", {"Board=7"});
  section("[SegmentIxxat]", {"Segment=8"});
  section("[IrqIxxat]", {"SIrq=9"});
  section("[PannelIxxat]", {"Pannel=10"});
  section("[CanOpen]", {"CanOpen=1"});
  section("[ForceRemoteProt]", {"ForceRemoteProt=1"});
  section("[VectorChn]", {"VectorChn=2"});
  section("[VectorEF]", {"VectorEF=1"});
  section("[LongTimeout]", {"LongTimeout=1"});
  section("[Tarvik]", {"Tarvik=1"});
  section("[MultiWindows]", {"MultiWindows=1"});
  section("[LatencyTask]", {"LatencyTask=150"});
  // The first field is the memoPosition flag. The eight signed numbers after it become topLeft in
  // order, and every field, the last included, ends in ';'.
  section("[PositionForms]", {"1;10;20;-30;40;50;60;70;80;"});
  s += "[Stop]\r\n";
  return s;
}

// Removes everything from the section header through the blank line that closes it. For
// "[Serial]\r\nComPort=3\r\n\r\n", end lies 19 bytes after at, and end + 4 - at = 23 removes the
// whole block, blank line included.
std::string Without(std::string file, const std::string& section) {
  const std::size_t at = file.find(section);
  const std::size_t end = file.find("\r\n\r\n", at);
  return file.erase(at, end + 4 - at);
}

// Only the first match is replaced. `from` must occur in the file, or find returns npos and
// std::string::replace throws std::out_of_range.
std::string Replace(std::string file, const std::string& from, const std::string& to) {
  return file.replace(file.find(from), from.size(), to);
}

// The file is read and then written back. The output must equal the input byte for byte, so
// section order, CRLFs, blank lines and the Samples value divided back to 7 all have to come out
// the same.
TEST_F(ConfigFileTest, ReadsEverySettingAndWritesTheSameBytes) {
  // A scrambled password holding ';', '=' and bytes above 0x7F.
  const std::string password = "Ab;=\xE9\xFFz";
  const std::string scrambled = Codifica(password);
  const std::string file = FullFile("Password=" + scrambled);
  Write("config.wlx", file);

  // A return of 0 means that no bit was set, so every section was found. InFileOpen being false
  // shows that the reader closed the file.
  EXPECT_EQ(LeggiCfg(), 0u);
  EXPECT_FALSE(InFileOpen());
  EXPECT_EQ(Config.ComPortSetting, 3);
  EXPECT_EQ(Scodifica(Config.StoredPassword), password);
  EXPECT_EQ(Config.TesterSteps, 25);
  EXPECT_EQ(Config.TesterSamples, 70);  // read as ten times the file's value
  EXPECT_EQ(Config.LanguageIndex, 2);
  EXPECT_EQ(Config.MoreByte, 4);
  EXPECT_EQ(Config.DeviceIndex, 5);
  EXPECT_EQ(Config.ComDeviceIndex, 6);
  EXPECT_EQ(Config.BitRateIndex, 4);
  EXPECT_EQ(Config.BoardIndex, 7);
  EXPECT_EQ(Config.IxxatSegment, 8);
  EXPECT_EQ(Config.IxxatIrq, 9);
  EXPECT_EQ(Config.IxxatPanel, 10);
  EXPECT_EQ(Config.CanOpenMode, 1);
  EXPECT_EQ(Config.ForceRemoteProt, 1);
  EXPECT_EQ(Config.VectorChannelSetting, 2);
  EXPECT_EQ(Config.VectorErrorFramesSetting, 1);
  EXPECT_EQ(LongTimeout, 1);
  EXPECT_EQ(Config.TarvikMode, 1);
  EXPECT_TRUE(w.multi);
  EXPECT_EQ(w.latency, 150);
  ASSERT_EQ(w.placed, 1);
  EXPECT_TRUE(w.positions.memoPosition);
  EXPECT_EQ(w.positions.topLeft, (std::array<std::int32_t, 8>{10, 20, -30, 40, 50, 60, 70, 80}));

  // The file is emptied before writing, so the output can only come from Config and the hooks, not
  // from the old contents.
  Write("config.wlx", "");
  ASSERT_TRUE(ScriviCfg());
  EXPECT_EQ(Read("config.wlx"), file);
}

// With no file, LeggiCfg sets only bit 0x01. CaricaDefault leaves DeviceIndex and LongTimeout as
// they were, so Device=3 and LongTimeout=1 appear in the written file. Reading that file back
// returns 0, so the defaults file is complete.
TEST_F(ConfigFileTest, NoFileGivesBitOneAndDefaultsWriteACompleteFile) {
  Config.DeviceIndex = 3;  // "kept" settings stay as they are
  LongTimeout = 1;
  EXPECT_EQ(LeggiCfg(), 0x01u);
  CaricaDefault();
  w.positionsExist = false;
  ASSERT_TRUE(ScriviCfg());
  const std::string file = Read("config.wlx");
  for (const char* row : {"[Serial]\r\nComPort=1\r\n\r\n", "Steps=20\r\nSamples=5\r\n\r\n", "Lingua=0\r\n",
                          "Baudrate=0\r\n", "ForceRemoteProt=0\r\n", "VectorChn=0\r\n", "Device=3\r\n",
                          "LongTimeout=1\r\n", "MultiWindows=0\r\n", "LatencyTask=100\r\n"})
    EXPECT_NE(file.find(row), std::string::npos) << row;
  // The password row holds the profile name from the currentProfileName hook, scrambled.
  EXPECT_NE(file.find("Password=" + Codifica("CORVAN") + "\r\n"), std::string::npos);
  EXPECT_EQ(file.find("[Tarvik]"), std::string::npos);
  // No positions section is written because the positions hook reports that none exist.
  EXPECT_EQ(file.find("[PositionForms]"), std::string::npos);
  // "[Stop]\r\n" is eight bytes, so the file ends right after it with no blank line.
  EXPECT_EQ(file.substr(file.size() - 8), "[Stop]\r\n");
  EXPECT_EQ(LeggiCfg(), 0u);
}

// Each case removes one section from a full file. The expected masks show that bits are shared by
// groups of sections: a missing [LongTimeout] sets only 0x40, which is also the bit a bad Board
// value sets.
TEST_F(ConfigFileTest, MissingSectionsSetTheirBitsAndAllLaterOnes) {
  struct Case {
    const char* section;
    std::uint32_t bits;
  };
  const std::vector<Case> cases = {
      {"[Serial]", 0xFF},  // the search ran to "[Stop]": nothing after it is found
      {"[Board]", 0x40 | 0x80},
      {"[ForceRemoteProt]", 0x80 | 0x40},
      {"[LongTimeout]", 0x40},
      {"[Language]", 0x08 | 0x10 | 0x20 | 0x40 | 0x80},
  };
  // Every case writes a new file built from FullFile, so the removals never add up across cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    Write("config.wlx", Without(FullFile(), c.section));
    EXPECT_EQ(LeggiCfg(), c.bits);
    EXPECT_FALSE(InFileOpen());
  }
}

TEST_F(ConfigFileTest, SectionsAfterAMissingOneReadWhatFollowsStop) {
  Write("config.wlx", Without(FullFile(), "[Serial]"));
  // LanguageIndex is set to 2 first, so the result shows that the field is overwritten rather than
  // left as it was.
  Config.LanguageIndex = 2;
  EXPECT_EQ(LeggiCfg(), 0xFFu);
  EXPECT_EQ(Config.LanguageIndex, 0);  // nothing after "[Stop]": read as 0
  EXPECT_FALSE(w.multi);
}

// A bad row sets its section's bit, yet reading carries on. The check on VectorErrorFramesSetting,
// a section read later, proves that reading reached the end.
TEST_F(ConfigFileTest, WrongKeyOrNonNumberCountsAsMissingAndClosesTheFile) {
  struct Case {
    const char* what;
    std::string from, to;
    std::uint32_t bits;
  };
  const std::vector<Case> cases = {
      {"wrong key", "Lingua=2", "Language=2", 0x08},
      {"not a number", "Device=5", "Device=five", 0x20},
      {"empty value", "Board=7", "Board=", 0x40},
      {"section without key row", "Password=abc\r\n", "", 0x02},
      {"wrong second key", "Samples=7", "Sample=7", 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Config is reset for every case, so the later check cannot pass on a value left from the case
    // before.
    Config = ProgramConfig{};
    Write("config.wlx", Replace(FullFile(), c.from, c.to));
    // Masking only requires this case's bits to be set; other bits may be set as well.
    EXPECT_EQ(LeggiCfg() & c.bits, c.bits);
    EXPECT_FALSE(InFileOpen());
    EXPECT_EQ(Config.VectorErrorFramesSetting, 1);  // reading went on to the end
  }
}

// Each case changes one value. The pointer to member picks the field to check, so every field
// named here must be a std::uint8_t. Every case still returns 0, because these values are
// accepted.
TEST_F(ConfigFileTest, ValueRules) {
  struct Case {
    std::string from, to;
    std::uint8_t ProgramConfig::*field;
    std::uint8_t value;
  };
  const std::vector<Case> cases = {
      {"ForceRemoteProt=1", "ForceRemoteProt=2", &ProgramConfig::ForceRemoteProt, 0},
      {"CanOpen=1", "CanOpen=2", &ProgramConfig::CanOpenMode, 1},
      {"CanOpen=1", "CanOpen=256", &ProgramConfig::CanOpenMode, 0},  // the byte is tested
      {"Device=5", "Device=261", &ProgramConfig::DeviceIndex, 5},  // low 8 bits
      {"Tarvik=1", "Tarvik=0", &ProgramConfig::TarvikMode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Config = ProgramConfig{};
    Write("config.wlx", Replace(FullFile(), c.from, c.to));
    EXPECT_EQ(LeggiCfg(), 0u);
    EXPECT_EQ(Config.*c.field, c.value);
  }
}

TEST_F(ConfigFileTest, LongTimeoutTestsTheByte) {
  // 512 = 2 * 256 has a low byte of 0. LongTimeout is therefore cleared, even though it is set to
  // 1 beforehand.
  Write("config.wlx", Replace(FullFile(), "LongTimeout=1", "LongTimeout=512"));
  LongTimeout = 1;
  EXPECT_EQ(LeggiCfg(), 0u);
  EXPECT_EQ(LongTimeout, 0);
}

TEST_F(ConfigFileTest, OptionalSections) {
  // Without "[Tarvik]" the three sections after it are read all the same.
  Write("config.wlx", Without(FullFile(), "[Tarvik]"));
  EXPECT_EQ(LeggiCfg(), 0u);
  EXPECT_EQ(Config.TarvikMode, 0);
  EXPECT_TRUE(w.multi);
  EXPECT_EQ(w.latency, 150);
  EXPECT_EQ(w.placed, 1);

  // A missing "[MultiWindows]" hides the two after it; nothing changes.
  w = FakeWindows{};
  w.latency = 120;
  Write("config.wlx", Without(FullFile(), "[MultiWindows]"));
  EXPECT_EQ(LeggiCfg(), 0u);
  EXPECT_FALSE(w.multi);
  EXPECT_EQ(w.latencySet, 0);
  EXPECT_EQ(w.placed, 0);

  // Position field 0 of 0 unchecks "Position Window" and moves nothing.
  w = FakeWindows{};
  // "1;10;20;" occurs only in the position row, so only its first field changes.
  Write("config.wlx", Replace(FullFile(), "1;10;20;", "0;10;20;"));
  EXPECT_EQ(LeggiCfg(), 0u);
  ASSERT_EQ(w.placed, 1);
  EXPECT_FALSE(w.positions.memoPosition);

  // A position row that is not numbers is ignored.
  w = FakeWindows{};
  // A field that is not a number keeps placeWindows from being called at all.
  Write("config.wlx", Replace(FullFile(), "1;10;20;", "1;top;20;"));
  EXPECT_EQ(LeggiCfg(), 0u);
  EXPECT_EQ(w.placed, 0);
}

TEST_F(ConfigFileTest, AFailedWriteSaysSoAndKeepsTheOldFile) {
  // Settings changed in memory, then the disk is full when they are written:
  // the old file stays whole, so the next start has the old settings and not
  // the defaults.
  Write("config.wlx", FullFile());
  ASSERT_EQ(LeggiCfg(), 0u);
  Config.BitRateIndex = 1;
  {
    // The braces end the limit's lifetime before the file is read back and parsed again.
    test::FileSizeLimit full(100);
    EXPECT_FALSE(ScriviCfg());
  }
  EXPECT_EQ(Read("config.wlx"), FullFile());
  ASSERT_EQ(w.notices.size(), 1u);
  // The single notice must name the file that failed.
  EXPECT_NE(w.notices.front().find("config.wlx"), std::string::npos);
  EXPECT_EQ(LeggiCfg(), 0u);
  // The value read back is 4, from the old file, so the 1 set in memory was never stored.
  EXPECT_EQ(Config.BitRateIndex, 4);
}

// The file holds the user password, scrambled only (anyone who reads it can
// undo that): it is its owner's alone, written new or over a file that
// anyone could read, and still the same bytes.
TEST_F(ConfigFileTest, TheFileIsItsOwnersAlone) {
  namespace fs = std::filesystem;
  // Only the permission bits are compared; perms::all masks out the other status bits.
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms everyone = ownerOnly | fs::perms::group_read | fs::perms::others_read;
  const fs::perms anyoneWrites = everyone | fs::perms::group_write | fs::perms::others_write;
  struct Case {
    const char* name;
    std::optional<fs::perms> before;
  } cases[] = {{"a new file", std::nullopt}, {"over one anyone reads", everyone}, {"over one anyone writes", anyoneWrites}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first, so each case starts from the state it names. fs::remove returns
    // false rather than throwing when the file is absent.
    const fs::path file = dir_ / "config.wlx";
    fs::remove(file);
    if (c.before) {
      Write("config.wlx", FullFile());
      fs::permissions(file, *c.before);
      ASSERT_EQ(fs::status(file).permissions() & fs::perms::all, *c.before);
      ASSERT_EQ(LeggiCfg(), 0u);
    } else {
      // With no file to read, the defaults are loaded so that ScriviCfg has settings to write.
      CaricaDefault();
    }
    ASSERT_TRUE(ScriviCfg());
    // After every write the file allows only owner read and write, whatever it allowed before.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, ownerOnly);
    if (c.before) {
      // Content is compared only where an old file was read, to show that the permission change
      // leaves the bytes alone.
      EXPECT_EQ(Read("config.wlx"), FullFile());
    }
  }
}

// The file's Samples=7 is held as 70 in memory and written back as 7.
TEST_F(ConfigFileTest, SamplesReadTimesTenAndWrittenDivided) {
  Write("config.wlx", FullFile());
  ASSERT_EQ(LeggiCfg(), 0u);
  EXPECT_EQ(Config.TesterSamples, 70);
  ASSERT_TRUE(ScriviCfg());
  EXPECT_NE(Read("config.wlx").find("Samples=7\r\n"), std::string::npos);
}

// ByteToText replaces the text of its out argument rather than appending to it, so "old" is gone
// after the first call. It also returns that text.
TEST(ByteToText, DecimalText) {
  std::string text = "old";
  EXPECT_EQ(ByteToText(0, text), "0");
  EXPECT_EQ(ByteToText(255, text), "255");
  EXPECT_EQ(text, "255");
}

}  // namespace
