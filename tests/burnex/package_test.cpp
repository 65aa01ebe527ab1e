/*
 * Tests reading a package file's [CAN] section into a FlashConfig and the caller's outputs,
 * reading the version from its [CONFIG] section, and the text helpers FindSection and
 * ReadConfigLine. CanSection builds a valid section one line per entry. The fixture writes each
 * text to the same file and calls the reader, so config and the output fields are shared by every
 * Read in a test and keep what earlier reads left. Tests change one entry of a fresh CanSection
 * and check the result code: 0 when read, 56 when the section or a field is refused, 65 when the
 * file does not exist.
 */
#include "burnex/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "burnex/file_names.h"
#include "burnex/package_text.h"
#include "tests/burnex/burnex_files.h"
#include "tests/support/work_dir.h"

namespace {

using burnex::FlashConfig;

using burnex_test::At;

// The "[CAN]" section, one entry per line, values at the columns the reader
// expects; tests change single entries.
struct CanSection {
  // Values are hex digits at the column given to At. FLASH_SIZE_IN_KBYTE 0100 becomes 0x100 * 1024
  // = 262144 bytes in ReadsTheCanSection.
  std::string protocol = At("PROTOCOL=", 9, "0000");
  std::string flashSize = At("FLASH_SIZE_IN_KBYTE=", 20, "0100");
  // The identifier comes first, then up to eight data bytes after " : " joined by " - ".
  std::string preMessage = At("PRE_MESSAGE", 17, "0123") + " : 11 - 22 - 33 - 44 - 55 - 66 - 77 - 88";
  std::string requestId = At("REQUEST_ID=", 13, "0601");
  std::string replyId = At("RESPONSE_ID=", 14, "0581");
  std::string node = At("NODE=", 7, "05");
  std::string extra = At("EXTRA=", 9, "3C");
  // Six bytes joined by " - ". A last byte of 2C is handled specially, as
  // SignatureMarkAndTwentyRanges shows.
  std::string signature = At("SIGNATURE", 15, "4B - 56 - 31 - 32 - 33 - 00");
  std::string offset = At("OFFSET=", 12, "00000000");
  // Each entry is a start, "_TO", then an end. The entries fill rangeStart and rangeEnd in order,
  // and unused slots read 0.
  std::vector<std::string> ranges = {At("RANGE", 11, "00008000") + "_TO" + "0000FFFF",
                                     At("RANGE", 11, "00018000") + "_TO" + "0001FFFF"};
  std::string pageSize = At("page=", 7, "0100");
  std::string clear = At("CLEAR_ADDRESS=", 15, "0001C000");
  std::string write = At("WRITE_ADDRESS=", 15, "0001D000");
  // A nonzero PROT entry makes the protection output 1 and points the routine files at the package
  // itself.
  std::string sprot = At("SPROT_PRESENT=", 16, "00000001");
  std::string prot = At("PROT_PRESENT=", 14, "00000001");
  std::string pageBuffer = At("PAGE_BUFFER=", 14, "0001E000");
  std::string pageParameter = At("PAGE_PARAM=", 14, "0001F000");
  std::string fill = At("FILL=", 12, "FF");

  // Lines are read by position and column, not by label: the twenty-range test reads a page size
  // labelled PAGESZ=. The "// identifiers" line and the comment after the header show that
  // comments are skipped. The default prefix is a [CONFIG] section whose version line ends in a
  // blank.
  std::string Text(const std::string& before = "[CONFIG]\r\nV0102 \r\n") const {
    std::vector<std::string> lines = {protocol, "// identifiers", flashSize, preMessage, requestId, replyId, node,
                                      extra, signature, offset};
    lines.insert(lines.end(), ranges.begin(), ranges.end());
    for (const auto& s : {pageSize, clear, write, sprot, prot, pageBuffer, pageParameter, fill}) lines.push_back(s);
    std::string text = before + "[CAN]   // configuration\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    // A section follows [CAN], so the reader must stop at the next header.
    return text + "[LEVEL1]\r\n:00000001FF\r\n";
  }
};

class Package : public ::testing::Test {
 protected:
  // The output pointers are aimed at the fixture fields, so each test can check them after the
  // call.
  CanResult Read(const std::string& text) {
    burnex_test::WriteFile(path, text);
    return burnex::ReadPackageConfig(path.string(), config, {&flashBytes, signature, &protection, &extra});
  }
  std::int32_t Version(const std::string& text) {
    burnex_test::WriteFile(path, text);
    return burnex::ReadPackageVersion(path.string());
  }

  test::WorkDir dir{false};
  std::filesystem::path path = dir / "controller.q47";
  FlashConfig config;
  // These start away from the values the tests expect, so a passing check shows that the reader
  // wrote them.
  std::int32_t flashBytes = -1, extra = -1;
  std::uint8_t signature[6] = {};
  std::uint8_t protection = 0xEE;
};

TEST_F(Package, ReadsTheCanSection) {
  ASSERT_EQ(Read(CanSection{}.Text()), 0);
  EXPECT_EQ(config.useSdoDialect, 0);
  // 0x100 KB is 0x40000 bytes.
  EXPECT_EQ(flashBytes, 0x100 * 1024);
  EXPECT_EQ(config.preMessage.identifier, 0x123);
  EXPECT_EQ(config.preMessage.data[0], 0x11);
  EXPECT_EQ(config.preMessage.data[7], 0x88);
  EXPECT_EQ(config.requestId, 0x601);
  EXPECT_EQ(config.replyId, 0x581);
  // No entry gives connectCommand; the reader sets it by itself.
  EXPECT_EQ(config.connectCommand, 0x20);
  EXPECT_EQ(config.node, 5);
  EXPECT_EQ(extra, 0x3C);
  const std::uint8_t expected[6] = {0x4B, 0x56, 0x31, 0x32, 0x33, 0x00};
  EXPECT_EQ(std::memcmp(signature, expected, 6), 0);
  EXPECT_EQ(config.rangeStart[1], 0x18000u);
  EXPECT_EQ(config.rangeEnd[1], 0x1FFFFu);
  // Only two ranges are given, so the third slot stays empty.
  EXPECT_EQ(config.rangeStart[2] | config.rangeEnd[2], 0u);
  EXPECT_EQ(config.pageSize, 0x100u);
  EXPECT_EQ(config.clearRoutineAddress, 0x1C000u);
  EXPECT_EQ(config.routineAddress, 0x1D000u);
  // Both routine addresses are nonzero, so neither routine is marked resident.
  EXPECT_EQ(config.residentClear, 0);
  EXPECT_EQ(config.residentWrite, 0);
  EXPECT_EQ(config.clearRoutineFile, path.string());
  EXPECT_EQ(config.writeRoutineFile, path.string());
  EXPECT_EQ(config.protRoutineFile, path.string());
  EXPECT_EQ(config.sprotRoutineFile, path.string());
  EXPECT_EQ(protection, 1);
  EXPECT_EQ(config.pageBufferAddress, 0x1E000u);
  EXPECT_EQ(config.pageParameterAddress, 0x1F000u);
  EXPECT_EQ(config.fillByte, 0xFF);
  EXPECT_EQ(config.fillByteSet, 1);
  // No entry names these flags; reading the section sets them.
  EXPECT_EQ(config.swapPageAddress, 1);
  EXPECT_EQ(config.preMessagePending, 1);
}

TEST_F(Package, SectionLookupAndFailures) {
  const CanSection can;
  // Other sections come before [CAN] here, with no [CONFIG] at all, and the lookup still finds it.
  EXPECT_EQ(Read(can.Text("[CLEAR]\r\n:00000001FF\r\n[WRITE]\r\n:00000001FF\r\n")), 0) << "found after other sections";
  std::string noCan = can.Text();
  noCan.replace(noCan.find("[CAN]"), 5, "[CAM]");
  EXPECT_EQ(Read(noCan), 56);
  std::string commented = can.Text();
  commented.insert(commented.find("[CAN]"), "// ");
  EXPECT_EQ(Read(commented), 56) << "a header inside a comment is not a header";
  // A missing file gives 65, even with no outputs given.
  EXPECT_EQ(burnex::ReadPackageConfig((dir / "none.q47").string(), config, {}), 65);
}

TEST_F(Package, FieldFailures) {
  struct Case {
    const char* what;
    void (*change)(CanSection&);
    CanResult result;
  };
  // A refused field rejects the whole section with 56. Some unreadable values are accepted
  // instead: a bad pre-message data byte or CLEAR address is taken as 0.
  const Case cases[] = {
      {"protocol line without P", [](CanSection& s) { s.protocol = At("XROTOCOL=", 9, "0001"); }, 56},
      {"lower-case p accepted", [](CanSection& s) { s.protocol = At("protocol=", 9, "0000"); }, 0},
      {"field after a blank", [](CanSection& s) { s.flashSize = "FLASH_SIZE_IN_KBYTE 0100"; }, 56},
      {"field past the line", [](CanSection& s) { s.requestId = At("REQUEST_ID=", 13, "06"); }, 56},
      {"pre-message identifier", [](CanSection& s) { s.preMessage = At("PRE_MESSAGE", 17, "01x3"); }, 56},
      {"pre-message data byte", [](CanSection& s) { s.preMessage = At("PRE_MESSAGE", 17, "0123") + " : zz"; }, 0},
      {"signature byte", [](CanSection& s) { s.signature = At("SIGNATURE", 15, "4B - 5"); }, 56},
      {"range bound", [](CanSection& s) { s.ranges[0] = At("RANGE", 11, "0000800G_TO0000FFFF"); }, 56},
      {"range past 8 MB", [](CanSection& s) { s.ranges[0] = At("RANGE", 11, "00008000_TO00800000"); }, 56},
      {"bad CLEAR address reads 0", [](CanSection& s) { s.clear = At("CLEAR_ADDRESS=", 15, "zz"); }, 0},
      {"SPROT field", [](CanSection& s) { s.sprot = At("SPROT_PRESENT=", 16, "1"); }, 56},
      {"fill byte", [](CanSection& s) { s.fill = At("FILL=", 12, "F"); }, 56},
  };
  // Each case starts from a fresh CanSection, so only the one changed entry differs from the valid
  // text.
  for (const Case& c : cases) {
    CanSection section;
    c.change(section);
    EXPECT_EQ(Read(section.Text()), c.result) << c.what;
  }
  CanSection badData;
  // The data bytes read 11, unreadable, 33, and then the line ends.
  badData.preMessage = At("PRE_MESSAGE", 17, "0123") + " : 11 - zz - 33";
  ASSERT_EQ(Read(badData.Text()), 0);
  EXPECT_EQ(config.preMessage.data[1], 0) << "an unreadable data byte becomes 0";
  EXPECT_EQ(config.preMessage.data[2], 0x33);
  // Data bytes past the end of the line are left as 0, not refused.
  EXPECT_EQ(config.preMessage.data[3], 0) << "beyond the line";
}

TEST_F(Package, RangeOffset) {
  struct Case {
    const char* offset;
    const char* start;
    const char* end;
    CanResult result;
    std::uint32_t from, to;
  };
  // The offset is taken from both bounds. With offset 0x8000, 0x8000-0xFFFF becomes 0-0x7FFF. With
  // offset 0x80000000, an end of 0x807FFFFF leaves 0x7FFFFF, the largest end accepted, while an
  // end of 0x80800000 leaves 0x800000 and is refused.
  const Case cases[] = {
      {"00008000", "00008000", "0000FFFF", 0, 0, 0x7FFF},
      {"00008000", "00000000", "0000FFFF", 0, 0, 0x7FFF},  // a bound of 0 is not shifted
      {"80000000", "80000000", "807FFFFF", 0, 0, 0x7FFFFF},
      {"00008000", "00004000", "0000FFFF", 56, 0, 0},       // below the offset: would wrap
      {"00000000", "00000000", "00800000", 56, 0, 0},       // past the image
      {"80000000", "80000000", "80800000", 56, 0, 0},
  };
  for (const Case& c : cases) {
    CanSection section;
    section.offset = At("OFFSET=", 12, c.offset);
    section.ranges = {At("RANGE", 11, c.start) + "_TO" + c.end};
    ASSERT_EQ(Read(section.Text()), c.result) << c.start << "-" << c.end << " offset " << c.offset;
    // On a refused section the range slots are not checked.
    if (c.result != 0) continue;
    EXPECT_EQ(config.rangeStart[0], c.from);
    EXPECT_EQ(config.rangeEnd[0], c.to);
  }
}

TEST_F(Package, ResidentRoutinesAndProtection) {
  CanSection section;
  section.clear = At("CLEAR_ADDRESS=", 15, "00000000");
  section.write = At("WRITE_ADDRESS=", 15, "00000000");
  section.prot = At("PROT_PRESENT=", 14, "00000000");
  // Preset so the test can see which file names the reader overwrites.
  config.clearRoutineFile = config.protRoutineFile = "kept";
  ASSERT_EQ(Read(section.Text()), 0);
  EXPECT_EQ(config.residentClear, 1);
  EXPECT_EQ(config.residentWrite, 1);
  // SPROT still reads 00000001, yet protection ends at 0, so the later PROT line decides it.
  EXPECT_EQ(protection, 0) << "PROT 0 after SPROT 1 leaves protection at 0";
  EXPECT_EQ(config.sprotRoutineFile, path.string());
  // With PROT at 0, the PROT routine file keeps its earlier name, while the SPROT file is still
  // set to the package.
  EXPECT_EQ(config.protRoutineFile, "kept");
}

TEST_F(Package, SdoDialectSkipsTheSignatureLine) {
  CanSection section;
  section.protocol = At("PROTOCOL=", 9, "0003");
  // In the SDO dialect this line is never parsed, so any text passes.
  section.signature = At("SIGNATURE", 15, "not read at all");
  const std::uint8_t previous[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(config.signature, previous, 6);
  ASSERT_EQ(Read(section.Text()), 0);
  EXPECT_EQ(config.useSdoDialect, 1);
  EXPECT_EQ(config.nodeCheck, 1);
  EXPECT_EQ(std::memcmp(config.signature, previous, 6), 0);
  // The signature output receives config's earlier signature {1, 2, 3, 4, 5, 6} unchanged.
  EXPECT_EQ(std::memcmp(signature, previous, 6), 0);
}

TEST_F(Package, SignatureMarkAndTwentyRanges) {
  CanSection section;
  section.signature = At("SIGNATURE", 15, "4B - 56 - 31 - 32 - 33 - 2C");
  section.ranges.clear();
  for (int i = 0; i < 20; ++i) {
    char start[16], end[16];
    // Range i covers i * 0x10000 to i * 0x10000 + 0xFFFF, so range 19 ends at 0x13FFFF.
    std::snprintf(start, sizeof start, "%08X", i * 0x10000);
    std::snprintf(end, sizeof end, "%08X", i * 0x10000 + 0xFFFF);
    section.ranges.push_back(At("RANGE", 11, start) + "_TO" + end);
  }
  section.pageSize = At("PAGESZ=", 7, "0200");  // after twenty ranges the next line is the page size
  ASSERT_EQ(Read(section.Text()), 0);
  // The 0x2C mark is stored as 0x20, and it sets repeatConnectConfigured.
  EXPECT_EQ(signature[5], 0x20);
  EXPECT_EQ(config.repeatConnectConfigured, 1);
  EXPECT_EQ(config.rangeEnd[19], 0x13FFFFu);
  EXPECT_EQ(config.pageSize, 0x200u);
}

TEST_F(Package, Version) {
  struct Case {
    const char* what;
    std::string text;
    std::int32_t version;
  };
  // A version line must start with V, possibly after leading blanks, and end in a blank or a
  // comment. "V0102\r\n" gives -1 while "V0102 " gives 0x102. The cases read two digits as 1 and
  // three digits as 0. Comment lines before it are skipped, and [CONFIG] must be the first header.
  const Case cases[] = {
      {"four digits and a blank", "[CONFIG]\r\nV0102 \r\n[CAN]\r\n", 0x102},
      {"line ended by CR LF", "[CONFIG]\r\nV0102\r\n[CAN]\r\n", -1},
      {"eight digits", "[CONFIG]\n  V00012345//comment\n", 0x12345},
      {"comment lines skipped", "[CONFIG]\n// release\nV01 \n", 1},
      {"three digits give 0", "[CONFIG]\nV123 \n", 0},
      {"not V", "[CONFIG]\nW0102 \n", -1},
      {"CONFIG not the first header", "[CAN]\n[CONFIG]\nV0102 \n", -1},
      {"no header", "V0102 \n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Version(c.text), c.version) << c.what;
  // A missing file gives -1, the same as a missing version.
  EXPECT_EQ(burnex::ReadPackageVersion((dir / "none.q47").string()), -1);
}

TEST(PackageText, FindSection) {
  const std::string text = "// [A]\n[B] tail\nline\n[CC]";
  // The result is the start of the line after the header, and text after the header on its line is
  // ignored.
  EXPECT_EQ(burnex::FindSection(text, "[B]", 0, true), text.find("line"));
  // With no line after the header, the result is the text's size.
  EXPECT_EQ(burnex::FindSection(text, "[CC]", 0, true), text.size()) << "a header on the last line";
  // With false, only the first real header is compared. That header is [B], since "// [A]" is a
  // comment.
  EXPECT_EQ(burnex::FindSection(text, "[CC]", 0, false), burnex::kNotFound) << "only the first header counts";
  EXPECT_EQ(burnex::FindSection(text, "[A]", 0, true), burnex::kNotFound);
  EXPECT_EQ(burnex::FindSection(text, "[b]", 0, true), burnex::kNotFound) << "case-sensitive";
  const std::string longHeader = "[" + std::string(93, 'H') + "]";
  // A header of 95 characters is found, but one of 96 is not.
  EXPECT_EQ(burnex::FindSection(longHeader + "\nx", longHeader, 0, true), longHeader.size() + 1);
  const std::string tooLong = "[" + std::string(94, 'H') + "]";
  EXPECT_EQ(burnex::FindSection(tooLong + "\nx", tooLong, 0, true), burnex::kNotFound);
  EXPECT_EQ(burnex::FindSection("[unclosed", "[unclosed", 0, true), burnex::kNotFound);
}

// Outside input full of openers: the lookup still finds what follows them and
// ends at the text's end (each "[" is looked at only up to a header's length).
TEST(PackageText, FindSectionThroughAMegabyteOfOpeners) {
  const std::string openers(std::size_t{1} << 20, '[');
  EXPECT_EQ(burnex::FindSection(openers, "[CAN]", 0, true), burnex::kNotFound);
  const std::string text = openers + "\n[CAN]\nx";
  // text.size() - 1 is the position of "x".
  EXPECT_EQ(burnex::FindSection(text, "[CAN]", 0, true), text.size() - 1);
  // The first header here is a run of openers, not [CAN], so the lookup fails.
  EXPECT_EQ(burnex::FindSection(openers + "\n[CAN]\n", "[CAN]", 0, false), burnex::kNotFound);
}

// Files are read with a bound: a device that never ends and a file past the
// limit are refused as unreadable packages.
TEST_F(Package, FilesPastTheLimitAreRefused) {
  // /dev/zero never ends, and both readers refuse it: 56 and -1.
  EXPECT_EQ(burnex::ReadPackageConfig("/dev/zero", config, {&flashBytes, signature, &protection, &extra}), 56);
  EXPECT_EQ(burnex::ReadPackageVersion("/dev/zero"), -1);
  ASSERT_EQ(Read(CanSection().Text()), 0);
  // The file was read as valid just above, so the refusal below comes from the size alone.
  std::filesystem::resize_file(path, burnex::kMaxInputFileBytes + 1);  // sparse: nothing is written
  EXPECT_EQ(burnex::ReadPackageConfig(path.string(), config, {&flashBytes, signature, &protection, &extra}), 56);
  EXPECT_EQ(burnex::ReadPackageVersion(path.string()), -1);
}

TEST(PackageText, ReadConfigLine) {
  // The kept text runs one character past count. A blank ends the value unless the third argument
  // is true. "//" also ends it, and its first slash is kept. pos moves past each line read.
  const std::string text = "// skipped\n  KEY=0001 comment\nA=1//c\nLABEL = 01 - 02 // c\n\nlast";
  std::size_t pos = 0;
  auto first = burnex::ReadConfigLine(text, pos);
  EXPECT_EQ(first.kept, "KEY=0001 ");
  EXPECT_EQ(first.count, 8u);
  auto second = burnex::ReadConfigLine(text, pos);
  EXPECT_EQ(second.kept, "A=1/");
  EXPECT_EQ(second.count, 3u);
  auto whole = burnex::ReadConfigLine(text, pos, true);
  EXPECT_EQ(whole.kept, "LABEL = 01 - 02 /");
  // "LABEL = 01 - 02 " is 16 characters, with the blanks inside it counted.
  EXPECT_EQ(whole.count, 16u);
  auto empty = burnex::ReadConfigLine(text, pos);
  EXPECT_EQ(empty.count, 0u);
  // An empty line has a count of 0 but is not the end of the text.
  EXPECT_FALSE(empty.atEnd);
  EXPECT_EQ(burnex::ReadConfigLine(text, pos).kept, "last");
  // The last line has no newline; the call after it reports atEnd.
  EXPECT_TRUE(burnex::ReadConfigLine(text, pos).atEnd);
}

}  // namespace
