/*
 * Checks how burnex::ReadFlashConfigFile reads a flash configuration file into a FlashConfig and
 * into the caller's outputs: the byte size, six signature bytes, twenty description slots of 120
 * characters and the protection flag. ConfigLines holds a default file line by line, and each test
 * changes some of those lines. The fixture's Read writes the text into the work folder and hands
 * that path to ReadPath, which calls the reader. The fixture's FlashConfig is kept across reads
 * within a test, and the tests of failed and repeated reads rely on that. Results are compared as
 * the plain numbers the reader returns.
 */
#include "burnex/flash_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/burnex/burnex_files.h"
#include "tests/support/work_dir.h"

namespace {

using burnex::FlashConfig;

// The lines of a configuration file in their fixed order; tests change single
// lines and write the file with CR LF line ends.
struct ConfigLines {
  // No protocol line means the command dialect; otherwise there is one line such as P02.
  std::vector<std::string> protocol;  // empty or one "Pnn" line
  std::string flashSize = "0100 flash size in KB";
  std::string preMessage = "0123 11 22 33 44 55 66 77 88 pre-message";
  std::string requestId = "0601 request";
  std::string replyId = "0581 reply";
  std::string connect = "20 connect";
  std::string node = "01 node";
  std::string signature = "4B 56 31 32 33 00 signature";
  // Start and end in six hex digits, with blanks allowed around the dash; text after the end is
  // ignored.
  std::vector<std::string> ranges = {"008000-00FFFF first", "018000 - 01FFFF second"};
  std::string pageSize = "0100 page size";
  // The clear routine, routine, page buffer and page parameter addresses, in that order.
  std::vector<std::string> addresses = {"01C000 clear", "01D000 routine", "01E000 buffer", "01F000 parameter"};
  // H, with or without leading blanks and in either case, means high byte first (swapPageAddress
  // 0); any other line, an empty one included, gives 1.
  std::string byteOrder = "H";
  // The CLEAR, WRITE, PROT and SPROT routine files, resolved in the configuration's folder.
  std::vector<std::string> files = {"clear.hex", "write.hex", "prot.hex", "sprot.hex"};
  std::vector<std::string> bootCode;  // only with a boot-code mark
  // Leading blanks and the '#' are stripped before a description reaches the caller.
  std::vector<std::string> descriptions = {"#Traction 48V", "  #Pump"};
  // Sets the fill byte, written as two upper-case hex digits.
  std::vector<std::string> tail = {"ERASE FF"};

  // Joins the lines in the reader's order, each ending in CR LF; a value with no trailing blank
  // takes the CR into its token, and ValueForms expects that to fail.
  std::string Text() const {
    std::vector<std::string> all = protocol;
    for (const auto& s : {flashSize, preMessage, requestId, replyId, connect, node, signature}) all.push_back(s);
    all.insert(all.end(), ranges.begin(), ranges.end());
    all.push_back(pageSize);
    all.insert(all.end(), addresses.begin(), addresses.end());
    all.push_back(byteOrder);
    all.insert(all.end(), files.begin(), files.end());
    all.insert(all.end(), bootCode.begin(), bootCode.end());
    all.insert(all.end(), descriptions.begin(), descriptions.end());
    all.insert(all.end(), tail.begin(), tail.end());
    std::string text;
    for (const auto& line : all) text += line + "\r\n";
    return text;
  }
};

class FlashConfigFile : public ::testing::Test {
 protected:
  // Every routine file named by default exists and holds an end record, so only cases that remove
  // or rename one can reach 71 to 74.
  void SetUp() override {
    for (const char* name : {"clear.hex", "write.hex", "prot.hex", "sprot.hex"})
      burnex_test::WriteFile(dir / name, ":00000001FF\r\n");
  }
  CanResult Read(const ConfigLines& lines, const std::string& name = "model.cfg") {
    burnex_test::WriteFile(dir / name, lines.Text());
    return ReadPath((dir / name).string());
  }
  CanResult ReadPath(const std::string& path) {
    // Filled with 'x' so that a slot expected to be empty proves the reader cleared it.
    std::memset(descriptions, 'x', sizeof descriptions);
    return burnex::ReadFlashConfigFile(path, config, {&flashBytes, signature, descriptions, &protection});
  }

  test::WorkDir dir{false};
  FlashConfig config;
  // The sentinels -1 and 0xEE show whether the reader wrote these outputs.
  std::int32_t flashBytes = -1;
  std::uint8_t signature[6] = {};
  char descriptions[20][120] = {};
  std::uint8_t protection = 0xEE;
};

// From the defaults, flash size 0100 gives 0x100 KB and 262144 bytes, the two ranges fill slots 0
// and 1 while slot 2 stays 0, and a PROT file other than NONE gives protection 1.
TEST_F(FlashConfigFile, ReadsEveryItemOfACommandDialectFile) {
  ASSERT_EQ(Read(ConfigLines{}), 0);
  EXPECT_EQ(config.useSdoDialect, 0);
  EXPECT_EQ(config.flashSizeKB, 0x100);
  EXPECT_EQ(flashBytes, 0x100 * 1024);
  EXPECT_EQ(config.preMessage.identifier, 0x123);
  EXPECT_EQ(config.preMessage.length, 8);
  EXPECT_EQ(config.preMessage.data[0], 0x11);
  EXPECT_EQ(config.preMessage.data[7], 0x88);
  EXPECT_EQ(config.preMessagePending, 1);
  EXPECT_EQ(config.requestId, 0x601);
  EXPECT_EQ(config.replyId, 0x581);
  EXPECT_EQ(config.connectCommand, 0x20);
  EXPECT_EQ(config.node, 1);
  const std::uint8_t expected[6] = {0x4B, 0x56, 0x31, 0x32, 0x33, 0x00};
  EXPECT_EQ(std::memcmp(signature, expected, 6), 0);
  EXPECT_EQ(config.rangeStart[0], 0x8000u);
  EXPECT_EQ(config.rangeEnd[0], 0xFFFFu);
  EXPECT_EQ(config.rangeStart[1], 0x18000u);
  EXPECT_EQ(config.rangeEnd[1], 0x1FFFFu);
  EXPECT_EQ(config.rangeStart[2], 0u);
  EXPECT_EQ(config.pageSize, 0x100u);
  EXPECT_EQ(config.clearRoutineAddress, 0x1C000u);
  EXPECT_EQ(config.routineAddress, 0x1D000u);
  EXPECT_EQ(config.pageBufferAddress, 0x1E000u);
  EXPECT_EQ(config.pageParameterAddress, 0x1F000u);
  EXPECT_EQ(config.swapPageAddress, 0) << "H: high byte first";
  EXPECT_EQ(config.clearRoutineFile, (dir / "clear.hex").string());
  EXPECT_EQ(config.sprotRoutineFile, (dir / "sprot.hex").string());
  EXPECT_EQ(protection, 1);
  EXPECT_STREQ(descriptions[0], "Traction 48V");
  EXPECT_STREQ(descriptions[1], "Pump");
  EXPECT_STREQ(descriptions[2], "");
  EXPECT_EQ(config.fillByteSet, 1);
  EXPECT_EQ(config.fillByte, 0xFF);
}

// Each level from P01 to P03 adds to the one before; P04 turns the node check off again and is the
// only level that needs eight-digit addresses, and P05 reads as no protocol line.
TEST_F(FlashConfigFile, ProtocolLevels) {
  struct Case {
    const char* line;  // nullptr: no protocol line
    int sdo, block, nodeCheck, finalCheck, longAddresses;
  };
  const Case cases[] = {
      {nullptr, 0, 0, 0, 0, 0}, {"P01", 1, 0, 0, 0, 0}, {"P02", 1, 1, 0, 0, 0},
      {"P03", 1, 1, 1, 0, 0},   {"P04", 1, 1, 0, 1, 1}, {"P05", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ConfigLines lines;
    if (c.line) lines.protocol = {c.line};
    // Eight digits at P04 and six below it must give the same address, 0x1C000.
    if (c.longAddresses) lines.addresses = {"0001C000 ", "0001D000 ", "0001E000 ", "0001F000 "};
    ASSERT_EQ(Read(lines), 0) << (c.line ? c.line : "none");
    EXPECT_EQ(config.useSdoDialect, c.sdo) << (c.line ? c.line : "none");
    EXPECT_EQ(config.blockTransfer, c.block);
    EXPECT_EQ(config.nodeCheck, c.nodeCheck);
    EXPECT_EQ(config.finalCheck, c.finalCheck);
    EXPECT_EQ(config.longRoutineAddresses, c.longAddresses);
    EXPECT_EQ(config.clearRoutineAddress, 0x1C000u);
  }
  ConfigLines bad;
  bad.protocol = {"PX1"};
  // A protocol line with a non-digit is refused with 56.
  EXPECT_EQ(Read(bad), 56);
}

TEST_F(FlashConfigFile, ValueForms) {
  struct Case {
    const char* what;
    void (*change)(ConfigLines&);
    CanResult result;
    std::uint16_t flashSizeKB;
  };
  const Case cases[] = {
      {"four digits", [](ConfigLines& l) { l.flashSize = "0100 "; }, 0, 0x100},
      {"three digits read as 0", [](ConfigLines& l) { l.flashSize = "100 "; }, 0, 0},
      {"leading blanks skipped", [](ConfigLines& l) { l.flashSize = "   0040 KB"; }, 0, 0x40},
      {"carriage return belongs to the token", [](ConfigLines& l) { l.flashSize = "0100"; }, 56, 0},
      {"lower case", [](ConfigLines& l) { l.flashSize = "00ff "; }, 56, 0},
      {"pre-message with seven bytes", [](ConfigLines& l) { l.preMessage = "0123 11 22 33 44 55 66 77\r"; }, 56, 0},
      {"signature with five bytes", [](ConfigLines& l) { l.signature = "4B 56 31 32 33"; }, 56, 0},
      {"no range", [](ConfigLines& l) { l.ranges.clear(); }, 56, 0},
      {"range end past 8 MB", [](ConfigLines& l) { l.ranges = {"7F0000-800000 "}; }, 56, 0},
      {"range start past 8 MB", [](ConfigLines& l) { l.ranges = {"FF0000-FFFFFF "}; }, 56, 0},
      {"range with a bad digit", [](ConfigLines& l) { l.ranges = {"00800G-00FFFF "}; }, 56, 0},
      {"long address below level 4", [](ConfigLines& l) { l.addresses[0] = "0001C000 "; }, 0, 0},
      {"file ends early", [](ConfigLines& l) { l.files.resize(2), l.descriptions.clear(), l.tail.clear(); }, 56, 0},
      {"bad fill byte", [](ConfigLines& l) { l.tail = {"ERASE fF"}; }, 56, 0},
  };
  for (const Case& c : cases) {
    ConfigLines lines;
    c.change(lines);
    // Reset before each read so that the table's size is compared with this read alone.
    config.flashSizeKB = 0;
    EXPECT_EQ(Read(lines), c.result) << c.what;
    if (c.result == 0 && std::string(c.what).find("address") == std::string::npos) {
      EXPECT_EQ(config.flashSizeKB, c.flashSizeKB) << c.what;
    }
  }
  // Below level 4 the first six digits, 0001C0, are read: 00 for bits 16-23 and 01C0 below them,
  // which gives 0x1C0; the last two digits are ignored.
  ConfigLines shortForm;
  shortForm.addresses[0] = "0001C000 ";
  ASSERT_EQ(Read(shortForm), 0);
  EXPECT_EQ(config.clearRoutineAddress, 0x1C0u) << "two digits of bits 16-23, then four";

  ConfigLines level4;
  level4.protocol = {"P04"};
  // At P04 the default six-digit addresses fail.
  EXPECT_EQ(Read(level4), 56) << "level 4 needs eight digits";
}

// The preset values show how far the reader got: fields before the bad reply line are overwritten,
// and those after it keep their values.
TEST_F(FlashConfigFile, FailureKeepsTheFieldsReadBeforeIt) {
  config.requestId = 0x111;
  config.node = 0x22;
  ConfigLines lines;
  lines.replyId = "05x1 ";
  EXPECT_EQ(Read(lines), 56);
  EXPECT_EQ(config.flashSizeKB, 0x100);
  EXPECT_EQ(config.requestId, 0x601);
  EXPECT_EQ(config.node, 0x22) << "fields after the failing line keep their old values";
  EXPECT_EQ(config.preMessagePending, 0);
  EXPECT_EQ(signature[0], 0) << "the caller's signature is written only at the end";
}

// The reader clears every range slot before filling them, so three earlier ranges do not survive a
// read that has one.
TEST_F(FlashConfigFile, SecondReadLeavesNoRangeOfTheFirst) {
  ConfigLines many;
  many.ranges = {"000000-000FFF ", "001000-001FFF ", "002000-002FFF "};
  ASSERT_EQ(Read(many), 0);
  ConfigLines one;
  one.ranges = {"004000-004FFF "};
  ASSERT_EQ(Read(one), 0);
  EXPECT_EQ(config.rangeStart[0], 0x4000u);
  EXPECT_EQ(config.rangeEnd[0], 0x4FFFu);
  for (int i = 1; i < burnex::kMaxRanges; ++i) EXPECT_EQ(config.rangeStart[i] | config.rangeEnd[i], 0u) << i;
}

// Twenty ranges, one per slot; i = 19 writes 130000-13FFFF, which gives start 0x130000 and end
// 0x13FFFF in slot 19.
TEST_F(FlashConfigFile, TwentyRangesThenThePageSizeLine) {
  ConfigLines lines;
  lines.ranges.clear();
  for (int i = 0; i < 20; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X0000-%02XFFFF ", i, i);
    lines.ranges.push_back(text);
  }
  lines.pageSize = "0200 -";  // after twenty ranges the next line is the page size, "-" or not
  ASSERT_EQ(Read(lines), 0);
  EXPECT_EQ(config.rangeStart[19], 0x130000u);
  EXPECT_EQ(config.rangeEnd[19], 0x13FFFFu);
  EXPECT_EQ(config.pageSize, 0x200u);
}

// Missing CLEAR, WRITE, PROT and SPROT files give 71 to 74 in that order. RESIDENT skips the
// lookup and sets the matching resident flag. NONE as the PROT file drops protection to 0 and
// skips SPROT. When several files are missing, the first one checked decides.
TEST_F(FlashConfigFile, RoutineFilesAndTheirChecks) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* missing;  // file removed before the read, or nullptr
    CanResult result;
    std::uint8_t protection, residentClear, residentWrite;
  };
  const Case cases[] = {
      {"all present", {"clear.hex", "write.hex", "prot.hex", "sprot.hex"}, nullptr, 0, 1, 0, 0},
      {"CLEAR missing", {"clear.hex", "write.hex", "prot.hex", "sprot.hex"}, "clear.hex", 71, 1, 0, 0},
      {"WRITE missing", {"clear.hex", "write.hex", "prot.hex", "sprot.hex"}, "write.hex", 72, 1, 0, 0},
      {"PROT missing", {"clear.hex", "write.hex", "prot.hex", "sprot.hex"}, "prot.hex", 73, 1, 0, 0},
      {"SPROT missing", {"clear.hex", "write.hex", "prot.hex", "sprot.hex"}, "sprot.hex", 74, 1, 0, 0},
      {"resident write is not looked up", {"clear.hex", "RESIDENT", "prot.hex", "sprot.hex"}, "write.hex", 0, 1, 0, 1},
      {"resident clear", {"RESIDENT  ", "write.hex", "prot.hex", "sprot.hex"}, "clear.hex", 0, 1, 1, 0},
      {"SPROT NONE", {"clear.hex", "write.hex", "prot.hex", "NONE"}, "sprot.hex", 0, 1, 0, 0},
      {"PROT NONE skips both", {"clear.hex", "write.hex", "NONE", "sprot.hex"}, "sprot.hex", 0, 0, 0, 0},
      {"first missing decides", {"gone1.hex", "gone2.hex", "prot.hex", "sprot.hex"}, nullptr, 71, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder, so removing a file leaves the fixture's files in place.
    test::WorkDir folder(false);
    for (const char* name : {"clear.hex", "write.hex", "prot.hex", "sprot.hex"})
      if (!c.missing || std::string(name) != c.missing) burnex_test::WriteFile(folder / name, "");
    ConfigLines lines;
    lines.files = c.files;
    burnex_test::WriteFile(folder / "model.cfg", lines.Text());
    config.residentClear = config.residentWrite = 1;  // a read sets both either way
    EXPECT_EQ(ReadPath((folder / "model.cfg").string()), c.result) << c.what;
    EXPECT_EQ(protection, c.protection) << c.what;
    EXPECT_EQ(config.residentClear, c.residentClear) << c.what;
    EXPECT_EQ(config.residentWrite, c.residentWrite) << c.what;
    EXPECT_EQ(signature[0], 0x4B) << c.what << ": the signature reaches the caller also on 71-74";
  }
}

// A name is looked up in the configuration's folder, with backslashes as separators and without
// regard to case, so routines\clear.hex finds Routines/Clear.HEX.
TEST_F(FlashConfigFile, FileNamesResolveInTheConfigurationFolder) {
  burnex_test::WriteFile(dir / "Routines" / "Clear.HEX", "");
  ConfigLines lines;
  lines.files = {"routines\\clear.hex", "write.hex  ", "prot.hex", "sprot.hex"};
  ASSERT_EQ(Read(lines), 0);
  EXPECT_EQ(config.clearRoutineFile, (dir / "Routines" / "Clear.HEX").string());
  EXPECT_EQ(config.writeRoutineFile, (dir / "write.hex").string()) << "trailing blanks removed";
}

// The sixth signature byte is a mark. 2C is stored as 0x20 and asks for the repeated connect. 2A
// and 2B are stored as 0 and add a boot-code file line, with 2B also swapping words. 2D is kept as
// it is.
TEST_F(FlashConfigFile, SignatureMarks) {
  struct Case {
    const char* sixth;
    std::uint8_t stored, bootCode, wordSwap, repeat;
  };
  const Case cases[] = {
      {"2C", 0x20, 0, 0, 1}, {"2A", 0x00, 1, 0, 0}, {"2B", 0x00, 1, 1, 0}, {"2D", 0x2D, 0, 0, 0}};
  for (const Case& c : cases) {
    ConfigLines lines;
    lines.signature = std::string("4B 56 31 32 33 ") + c.sixth + " ";
    if (c.bootCode) lines.bootCode = {"boot\\Code.hex"};
    ASSERT_EQ(Read(lines), 0) << c.sixth;
    EXPECT_EQ(signature[5], c.stored) << c.sixth;
    EXPECT_EQ(config.signature[5], c.stored) << c.sixth;
    EXPECT_EQ(config.bootCodeStart, c.bootCode) << c.sixth;
    EXPECT_EQ(config.bootCodeWordSwap, c.wordSwap) << c.sixth;
    EXPECT_EQ(config.repeatConnectConfigured, c.repeat) << c.sixth;
    if (c.bootCode) {
      EXPECT_EQ(config.bootCodeFile, (dir / "boot" / "Code.hex").string());
      EXPECT_STREQ(descriptions[0], "Traction 48V") << "the boot-code line comes before the descriptions";
    }
  }
}

// Twenty descriptions fill only the caller's slots 0 to 18, and slot 19 stays empty; reading stops
// before the ERASE line, so the fill byte stays unset.
TEST_F(FlashConfigFile, DescriptionsAndFillByte) {
  ConfigLines twenty;
  twenty.descriptions.clear();
  for (int i = 0; i < 20; ++i) twenty.descriptions.push_back("#line " + std::to_string(i));
  twenty.tail = {"ERASE 00"};
  ASSERT_EQ(Read(twenty), 0);
  EXPECT_STREQ(descriptions[18], "line 18");
  EXPECT_STREQ(descriptions[19], "") << "at most 19 descriptions reach the caller";
  EXPECT_EQ(config.fillByteSet, 0) << "the line after the twentieth description is not looked at";

  // With no descriptions, the ERASE line directly follows the routine files.
  ConfigLines none;
  none.descriptions.clear();
  none.tail = {"ERASE 5A"};
  ASSERT_EQ(Read(none), 0);
  EXPECT_STREQ(descriptions[0], "");
  EXPECT_EQ(config.fillByte, 0x5A);
  EXPECT_EQ(config.fillByteSet, 1);

  // A description of 200 characters is cut to 119 plus the terminator in its 120-byte slot.
  ConfigLines longLine;
  longLine.descriptions = {"#" + std::string(200, 'd')};
  longLine.tail.clear();
  ASSERT_EQ(Read(longLine), 0);
  EXPECT_EQ(std::strlen(descriptions[0]), 119u) << "a long line is cut, the entry stays terminated";
  EXPECT_EQ(config.fillByteSet, 0);
}

TEST_F(FlashConfigFile, ByteOrderLine) {
  for (auto [line, swap] : {std::pair{"H", 0}, {"  h high first", 0}, {"L", 1}, {"", 1}}) {
    ConfigLines lines;
    lines.byteOrder = line;
    ASSERT_EQ(Read(lines), 0) << line;
    EXPECT_EQ(config.swapPageAddress, swap) << line;
  }
}

// A missing file, an empty path or a folder gives 65; a file with no end is read up to a bound and
// then refused with 56.
TEST_F(FlashConfigFile, FileThatCannotBeOpened) {
  EXPECT_EQ(ReadPath((dir / "none.cfg").string()), 65);
  EXPECT_EQ(ReadPath(""), 65);
  EXPECT_EQ(ReadPath(dir.Path().string()), 65) << "a folder is no file";
  EXPECT_EQ(ReadPath("/dev/zero"), 56) << "read with a bound, then refused";
}

}  // namespace
