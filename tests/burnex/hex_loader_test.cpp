/*
 * Tests the Intel HEX loader on text and on files: single hex fields, records placed into the
 * firmware or routine image, the address families that set flashType and addressMask, and the
 * result codes for malformed input. The HexLoader fixture shares one FlashConfig and one set of
 * images across the loads of a test, so each test also checks what a load leaves of the ones
 * before it. Objcopy and SrecCat write a binary into a scratch directory and run an outside tool
 * through std::system to turn it into a HEX file, so those tests need objcopy and srec_cat on the
 * path. Package sections and the file size bound close the file.
 */
#include "burnex/hex_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "burnex/file_names.h"
#include "burnex/flash_jobs.h"
#include "burnex/hex_field.h"
#include "tests/burnex/burnex_files.h"
#include "tests/support/work_dir.h"

namespace {

using burnex::FlashConfig;
using burnex::HexTarget;
using burnex_test::EndRecord;
using burnex_test::Record;

// Only upper-case hex digits are accepted. The field is counted from `column` and must lie within
// the text, so "AB" from column 1 fails. Digits plus a carriage return fail. The value 0x5A5A
// checks that a failed parse leaves the output alone.
TEST(HexField, DigitCountsAndErrors) {
  struct Case {
    const char* text;
    std::size_t column, digits;
    bool ok;
    std::uint32_t value;  // when ok
  };
  const Case cases[] = {
      {"7F", 0, 2, true, 0x7F},           {"x0100", 1, 4, true, 0x100},      {"89ABCDEF", 0, 8, true, 0x89ABCDEF},
      {"100", 0, 3, true, 0},             {"FFFFFF", 0, 6, true, 0},         {"0a", 0, 2, false, 0},
      {"0G", 0, 2, false, 0},             {"01 ", 1, 2, false, 0},           {"0100\r", 0, 5, false, 0},
      {"AB", 1, 2, false, 0},             {"", 0, 2, false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 0x5A5A;
    EXPECT_EQ(burnex::ParseHexField(c.text, c.column, c.digits, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 0x5A5Au) << c.text << ": a failed field keeps the previous value";
  }
}

class HexLoader : public ::testing::Test {
 protected:
  // An empty section name loads the text from its start.
  CanResult Load(const std::string& text, HexTarget target = HexTarget::Firmware, const std::string& section = {}) {
    return burnex::LoadHexText(text, target, section, config, *images);
  }
  CanResult LoadFile(const std::filesystem::path& path, HexTarget target = HexTarget::Firmware) {
    return burnex::LoadHexFile(path.string(), target, "", config, *images);
  }
  // Counts the used flags equal to 1 over the whole image.
  std::size_t UsedCount() const {
    return static_cast<std::size_t>(std::count(images->used, images->used + burnex::kImageBytes, 1));
  }
  // Writes the bytes, has binutils' objcopy turn them into Intel HEX placed at
  // `address`, and returns the file.
  std::filesystem::path Objcopy(const std::vector<std::uint8_t>& bytes, std::uint32_t address) {
    // The hex name carries the decimal address, so files for different addresses do not overwrite
    // one another, while the .bin file is reused.
    const auto bin = dir / "data.bin";
    const auto hex = dir / ("data-" + std::to_string(address) + ".hex");
    burnex_test::WriteFile(bin, std::string(bytes.begin(), bytes.end()));
    char where[32];
    std::snprintf(where, sizeof where, "0x%X", address);
    const std::string command = "objcopy -I binary -O ihex --change-section-address .data=" + std::string(where) +
                                " '" + bin.string() + "' '" + hex.string() + "'";
    // A failing command is reported, but the path is returned anyway, and the load that follows
    // then fails.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return hex;
  }
  // The same with srecord's srec_cat, which always starts with an extended
  // linear address record, unless `sixteenBit` asks for none at all.
  std::filesystem::path SrecCat(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                                bool sixteenBit = false) {
    const auto bin = dir / "srec.bin";
    const auto hex = dir / ("srec-" + std::to_string(address) + ".hex");
    burnex_test::WriteFile(bin, std::string(bytes.begin(), bytes.end()));
    char where[32];
    std::snprintf(where, sizeof where, "0x%X", address);
    // -offset places the bytes, and -address-length=2 limits the output to 16-bit addresses.
    const std::string command = "srec_cat '" + bin.string() + "' -binary -offset " + where + " -o '" + hex.string() +
                                "' -intel" + (sixteenBit ? " -address-length=2" : "");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return hex;
  }

  burnex_test::ScratchDir dir;
  FlashConfig config;
  burnex::ImagesPtr images = burnex::NewImages();
};

TEST_F(HexLoader, ObjcopyOutputBelowOneMegabyteLoadsByteForByte) {
  // Crosses a 64 KB segment: objcopy writes extended segment records.
  const auto bytes = burnex_test::Pattern(70000);
  const std::uint32_t at = 0x1FFF0;
  // 70000 bytes from 0x1FFF0 cross several 64 KB segments.
  ASSERT_EQ(LoadFile(Objcopy(bytes, at)), 0);

  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), images->firmware + at));
  EXPECT_EQ(images->imageMin, at);
  EXPECT_EQ(images->imageMax, at + bytes.size() - 1);
  EXPECT_EQ(UsedCount(), bytes.size());
  // The bytes next to the data read 0xFF, the value a firmware load puts where the file has no
  // data and no fill byte is set.
  EXPECT_EQ(images->firmware[at - 1], 0xFF);
  EXPECT_EQ(images->firmware[at + bytes.size()], 0xFF);
  EXPECT_EQ(images->highestLoadAddress, at + bytes.size() - 1);
  // Data lengths plus two bytes per extended-address record.
  const std::string text = burnex_test::ReadFile(dir / ("data-" + std::to_string(at) + ".hex"));
  // Lines minus the end record minus the data records leave the extended-address records, with 16
  // data bytes per record assumed. For example, 70000 bytes make 4375 data records.
  const auto extended = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n') - 1 -
                                                   (bytes.size() + 15) / 16);
  // routineByteCount counts the two payload bytes of each extended record as well as the data.
  EXPECT_EQ(images->routineByteCount, bytes.size() + 2 * extended);
}

TEST_F(HexLoader, ObjcopyLinearAddressesSetFlashTypeAndMask) {
  struct Case {
    std::uint32_t address;     // where objcopy places the bytes
    std::uint32_t loadedAt;    // where they land in the image
    std::uint8_t flashType;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {0x80012340, 0x12340, 2, 0x7FFFFF},  // bit 31: 23-bit addresses
      {0x807F0000, 0x7F0000, 2, 0x7FFFFF},
      {0x00C01000, 0x1000, 1, 0xFFFFF},    // bits 20-23 = 0xC
  };
  for (const Case& c : cases) {
    const auto bytes = burnex_test::Pattern(300, c.address & 0xFF);
    // Resetting flashType per case shows that each load sets it afresh.
    images->flashType = 0;
    ASSERT_EQ(LoadFile(Objcopy(bytes, c.address)), 0) << std::hex << c.address;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), images->firmware + c.loadedAt)) << std::hex << c.address;
    EXPECT_EQ(images->imageMin, c.loadedAt);
    EXPECT_EQ(images->flashType, c.flashType);
    EXPECT_EQ(images->addressMask, c.mask);
  }
}

// The two address families and what lies outside them, in files of an outside tool.
TEST_F(HexLoader, AddressFamiliesOfSrecCatFiles) {
  struct Case {
    const char* what;
    std::uint32_t address;  // where srec_cat places the bytes
    std::size_t count;
    CanResult expected;
    std::uint32_t loadedAt;  // when loaded
    std::uint8_t flashType;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {"the 1 MB window at 0xC0xxxx", 0x00C0F000, 0x2000, 0, 0xF000, 1, 0xFFFFF},
      {"the last 4 KB of the 8 MB family", 0x807FF000, 0x1000, 0, 0x7FF000, 2, 0x7FFFFF},
      {"a base below 1 MB is not moved", 0x00012340, 0x100, 0, 0x12340, 9, 0xFFFFF},
      {"base 0x00100000", 0x00100000, 0x100, 66, 0, 9, 0xFFFFF},
      {"base 0x00800000 would land on 0", 0x00800000, 0x100, 66, 0, 9, 0xFFFFF},
      {"bit 31 with data at 8 MB", 0x80800000, 0x100, 66, 0, 2, 0x7FFFFF},
      {"the window's top byte is its last", 0x00CFFFF0, 0x20, 66, 0, 1, 0xFFFFF},
      {"the family's top byte is its last", 0x807FFFF0, 0x20, 66, 0, 2, 0x7FFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = burnex_test::Pattern(c.count, c.address >> 12);
    // 9 is a marker: the cases that expect 9 show a load that leaves flashType as it found it.
    images->flashType = 9;
    ASSERT_EQ(LoadFile(SrecCat(bytes, c.address)), c.expected);
    EXPECT_EQ(images->flashType, c.flashType);
    EXPECT_EQ(images->addressMask, c.mask);
    if (c.expected != 0) {
      // The bytes below the top are stored before the first one past it.
      const std::size_t stored = c.count == 0x20 ? 0x10 : 0;
      EXPECT_EQ(UsedCount(), stored) << "nothing lands where the file did not put it";
      EXPECT_EQ(images->firmware[0], 0xFF);
      continue;
    }
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), images->firmware + c.loadedAt));
    EXPECT_EQ(images->imageMin, c.loadedAt);
    EXPECT_EQ(images->imageMax, c.loadedAt + c.count - 1);
    EXPECT_EQ(UsedCount(), c.count);
  }
  // The last byte of the 8 MB family is the image's last byte.
  const auto bytes = burnex_test::Pattern(0x1000, 3);
  ASSERT_EQ(LoadFile(SrecCat(bytes, 0x807FF000)), 0);
  EXPECT_EQ(images->firmware[burnex::kImageBytes - 1], bytes.back());
  EXPECT_EQ(images->imageMax, burnex::kImageBytes - 1);
}

// A routine or boot-code file at low addresses has no extended-address record:
// it keeps the mask the firmware image left and is not moved.
TEST_F(HexLoader, LowAddressRoutineAfterAnImageOfEitherFamily) {
  const auto routine = burnex_test::Pattern(0x300, 1);
  const auto routineFile = SrecCat(routine, 0x2000, /*sixteenBit=*/true);
  // The routine file must hold no two-byte type-04 record for this test to mean anything.
  ASSERT_EQ(burnex_test::ReadFile(routineFile).find(":02000004"), std::string::npos);
  for (std::uint32_t imageAt : {0x80012340u, 0x00C01000u}) {
    SCOPED_TRACE(imageAt);
    ASSERT_EQ(LoadFile(SrecCat(burnex_test::Pattern(0x400), imageAt)), 0);
    const std::uint32_t mask = images->addressMask;
    const std::uint8_t type = images->flashType;
    // The routine load happens after a firmware load of each family, and the mask and type that
    // load left must survive it.
    ASSERT_EQ(LoadFile(routineFile, HexTarget::Routine), 0);
    EXPECT_TRUE(std::equal(routine.begin(), routine.end(), images->routine + 0x2000));
    EXPECT_EQ(images->highestLoadAddress, 0x2000u + 0x300 - 1);
    EXPECT_EQ(images->addressMask, mask);
    EXPECT_EQ(images->flashType, type);
    // And as firmware, too.
    ASSERT_EQ(LoadFile(routineFile), 0);
    EXPECT_EQ(images->imageMin, 0x2000u);
  }
}

TEST_F(HexLoader, RoutineTargetGoesToRoutineImageOnly) {
  const auto bytes = burnex_test::Pattern(20);
  ASSERT_EQ(LoadFile(Objcopy(bytes, 0x8000), HexTarget::Routine), 0);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), images->routine + 0x8000));
  // The routine image is zero outside the data, and the firmware stays as NewImages made it.
  EXPECT_EQ(images->routine[0x8000 + 20], 0);
  EXPECT_EQ(images->highestLoadAddress, 0x8000u + 19);
  EXPECT_EQ(images->routineByteCount, 20u);
  EXPECT_EQ(UsedCount(), 0u);
  EXPECT_EQ(images->firmware[0x8000], 0) << "the firmware image is untouched";
}

TEST_F(HexLoader, MalformedRecords) {
  const std::string good = Record(0, 0x100, {1, 2, 3});
  struct Case {
    const char* what;
    std::string text;
    CanResult expected;
  };
  const Case cases[] = {
      {"checksum one too high", Record(0, 0x100, {1, 2, 3}, 1) + EndRecord(), 64},
      {"lower-case digit", ":0301000001020a" "F6\r\n" + EndRecord(), 62},
      {"lower-case checksum", ":03010000010203f6\r\n" + EndRecord(), 62},
      {"type 03", Record(3, 0, {0, 0, 0x12, 0x34}) + EndRecord(), 63},
      {"type 05 (a start address)", Record(5, 0, {0, 0, 0x12, 0x34}) + EndRecord(), 63},
      {"no end record", good, 61},
      {"empty text", "", 61},
      {"record cut short", ":0301000001\r\n" + EndRecord(), 62},
      {"line of 77 characters", std::string(77, 'x') + "\n" + EndRecord(), 60},
      {"line of 76 characters", std::string(76, 'x') + "\n" + good + EndRecord(), 0},
      {"data at 8 MB", Record(4, 0, {0xFF, 0xFF}) + Record(0, 0xFFFE, {1, 2, 3}) + EndRecord(), 66},
      {"end record only", EndRecord(), 0},
      {"lines without a colon are skipped", "// firmware\r\n\r\n" + good + EndRecord(), 0},
      {"nothing after the end record is read", good + EndRecord() + ":zz\r\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.text), c.expected) << c.what;
}

TEST_F(HexLoader, RecordOfSeventySixCharactersWithCarriageReturn) {
  // 32 data bytes make 75 characters; the carriage return is the 76th.
  const std::string record = Record(0, 0, burnex_test::Pattern(32));
  ASSERT_EQ(record.size(), 77u);
  EXPECT_EQ(Load(record + EndRecord()), 0);
  std::string longer = record;
  // The space before "\r\n" makes the carriage return the 77th character, one over the limit.
  longer.insert(longer.size() - 2, " ");
  EXPECT_EQ(Load(longer + EndRecord()), 60);
}

TEST_F(HexLoader, EndRecordOnlyLeavesAnEmptyImage) {
  ASSERT_EQ(Load(Record(0, 0x10, {0x11}) + EndRecord()), 0);
  // A load of only an end record undoes the first load entirely: min and max return to their empty
  // values and 0x10 reads 0xFF.
  ASSERT_EQ(Load(EndRecord()), 0);
  EXPECT_EQ(images->imageMin, 0x800000u);
  EXPECT_EQ(images->imageMax, 0u);
  EXPECT_EQ(UsedCount(), 0u);
  EXPECT_EQ(images->firmware[0x10], 0xFF);
}

TEST_F(HexLoader, FillByteIsNeitherStoredNorCounted) {
  config.fillByteSet = 1;
  config.fillByte = 0xFF;
  // Bytes equal to the fill byte, at 0x200, 0x202 and 0x204, are neither stored nor marked used,
  // but highestLoadAddress still reaches 0x204.
  ASSERT_EQ(Load(Record(0, 0x200, {0xFF, 0x12, 0xFF, 0x34, 0xFF}) + EndRecord()), 0);
  EXPECT_EQ(images->imageMin, 0x201u);
  EXPECT_EQ(images->imageMax, 0x203u);
  EXPECT_EQ(UsedCount(), 2u);
  EXPECT_EQ(images->highestLoadAddress, 0x204u);

  config.fillByte = 0x00;
  ASSERT_EQ(Load(Record(0, 0x300, {0x00, 0x55}) + EndRecord()), 0);
  // The first load left 0xFF at 0x200; the second refills the image with 0x00.
  EXPECT_EQ(images->firmware[0x200], 0x00) << "the image is filled with the configured byte";
  EXPECT_EQ(images->firmware[0x301], 0x55);
  EXPECT_EQ(images->imageMin, 0x301u);
}

TEST_F(HexLoader, FlashTypeAndMaskSurviveLoadsWithoutExtendedRecords) {
  // Upper address 0x00C0 gives flashType 1 and mask 0xFFFFF, and upper address 0x8000 gives
  // flashType 2 and mask 0x7FFFFF.
  ASSERT_EQ(Load(Record(4, 0, {0x00, 0xC0}) + EndRecord()), 0);
  EXPECT_EQ(images->flashType, 1);
  EXPECT_EQ(images->addressMask, 0xFFFFFu);
  ASSERT_EQ(Load(Record(0, 0, {1}) + EndRecord()), 0);
  EXPECT_EQ(images->flashType, 1);
  ASSERT_EQ(Load(Record(4, 0, {0x80, 0x00}) + EndRecord()), 0);
  EXPECT_EQ(images->flashType, 2);
  EXPECT_EQ(images->addressMask, 0x7FFFFFu);
  // A type-02 segment base of 0x1000 narrows the mask to 0xFFFFF but keeps flashType 2.
  ASSERT_EQ(Load(Record(2, 0, {0x10, 0x00}) + EndRecord()), 0);
  EXPECT_EQ(images->flashType, 2) << "a segment base without 0xC keeps the type";
  EXPECT_EQ(images->addressMask, 0xFFFFFu);
}

TEST_F(HexLoader, FailureKeepsWhatWasStored) {
  const std::string text = Record(0, 0x40, {1, 2}) + Record(3, 0x50, {0, 0, 0, 0}) + EndRecord();
  // The type-03 record fails the load with 63, yet the two bytes stored before it stay, and min
  // and max reflect them.
  EXPECT_EQ(Load(text), 63);
  EXPECT_EQ(images->firmware[0x41], 2);
  EXPECT_EQ(images->imageMin, 0x40u);
  EXPECT_EQ(images->imageMax, 0x41u);
}

// A load clears only what the loads before it wrote: after any sequence the
// images are what one load into fresh images gives, and the word sum over
// the image is the sum over all 8 MB.
TEST_F(HexLoader, EachLoadLeavesNothingOfTheOnesBefore) {
  struct Step {
    HexTarget target;
    int fill;  // -1: no fill byte set
    std::string text;
  };
  const std::string wide = Record(4, 0, {0x00, 0x0C}) + Record(0, 0, burnex_test::Pattern(16, 1)) +
                           Record(4, 0, {0x80, 0x00}) + Record(0, 0xFF00, burnex_test::Pattern(16, 7)) +
                           Record(0, 0xFF10, burnex_test::Pattern(16, 3)) + EndRecord();
  const std::string narrow = Record(0, 0x1001, {0x5A, 0xFF, 0x00, 0x33}) + EndRecord();
  // `broken` stores bytes at 0x7000 and then fails, so a later load must clear bytes that belong
  // to a failed load too.
  const std::string broken = Record(0, 0x7000, {9, 9, 9}) + Record(3, 0x50, {0, 0, 0, 0}) + EndRecord();
  const std::vector<std::vector<Step>> sequences = {
      {{HexTarget::Firmware, -1, wide}, {HexTarget::Firmware, -1, narrow}},
      {{HexTarget::Firmware, 0xFF, wide}, {HexTarget::Firmware, 0x00, narrow}},
      {{HexTarget::Firmware, 0x00, narrow}, {HexTarget::Firmware, 0x00, wide}, {HexTarget::Firmware, -1, EndRecord()}},
      {{HexTarget::Firmware, -1, broken}, {HexTarget::Firmware, -1, narrow}},
      {{HexTarget::Routine, -1, wide}, {HexTarget::Routine, -1, narrow}},
      {{HexTarget::Routine, -1, broken}, {HexTarget::Firmware, -1, wide}, {HexTarget::Routine, -1, narrow}},
  };
  // Each step gets its own FlashConfig, so a fill byte set for one step does not carry into the
  // next.
  auto apply = [](const Step& step, burnex::FlashImages& into) {
    FlashConfig c;
    c.fillByteSet = step.fill >= 0 ? 1 : 0;
    c.fillByte = static_cast<std::uint8_t>(step.fill >= 0 ? step.fill : 0);
    return burnex::LoadHexText(step.text, step.target, "", c, into);
  };
  auto fullSum = [](const burnex::FlashImages& i) {
    std::uint32_t sum = 0;
    // A 16-bit sum of little-endian words over all 8 MB, computed independently of ImageWordSum.
    for (std::uint32_t a = 0; a < burnex::kImageBytes; a += 2) sum += i.firmware[a] | (i.firmware[a + 1] << 8);
    return static_cast<std::uint16_t>(sum);
  };
  // Both texts must load cleanly on their own, or the comparisons below would compare two
  // failures.
  ASSERT_EQ(apply({HexTarget::Firmware, -1, wide}, *burnex::NewImages()), 0);
  ASSERT_EQ(apply({HexTarget::Firmware, -1, narrow}, *burnex::NewImages()), 0);
  for (std::size_t n = 0; n < sequences.size(); ++n) {
    const burnex::ImagesPtr after = burnex::NewImages();
    for (const Step& step : sequences[n]) apply(step, *after);
    // The last firmware and the last routine load, each into fresh images.
    const burnex::ImagesPtr fresh = burnex::NewImages();
    for (HexTarget target : {HexTarget::Firmware, HexTarget::Routine}) {
      for (auto it = sequences[n].rbegin(); it != sequences[n].rend(); ++it) {
        if (it->target != target) continue;
        apply(*it, *fresh);
        break;
      }
    }
    const bool anyFirmware = std::any_of(sequences[n].begin(), sequences[n].end(),
                                         [](const Step& s) { return s.target == HexTarget::Firmware; });
    // The firmware and used maps are compared only when a firmware step ran.
    if (anyFirmware) {
      EXPECT_EQ(std::memcmp(after->firmware, fresh->firmware, burnex::kImageBytes), 0) << "sequence " << n;
      EXPECT_EQ(std::memcmp(after->used, fresh->used, burnex::kImageBytes), 0) << "sequence " << n;
    }
    EXPECT_EQ(std::memcmp(after->routine, fresh->routine, burnex::kImageBytes), 0) << "sequence " << n;
    EXPECT_EQ(burnex::ImageWordSum(*after), fullSum(*after)) << "sequence " << n;
  }
  const burnex::ImagesPtr untouched = burnex::NewImages();
  EXPECT_EQ(burnex::ImageWordSum(*untouched), 0) << "a zeroed image before any load";
}

TEST_F(HexLoader, SectionsOfAPackage) {
  // The [LEVEL1] text in the comment line must not start the section, and each section ends at its
  // own end record.
  const std::string package = "[CONFIG]\r\nV0102 \r\n[CLEAR]\r\n" + Record(0, 0x10, {0xC1}) + EndRecord() +
                              "// [LEVEL1] in a comment is not a header\r\n[LEVEL1]\r\n" +
                              Record(0, 0x4000, {0xA1, 0xA2}) + EndRecord() + "[WRITE]\r\n" +
                              Record(0, 0x20, {0xD1}) + EndRecord();
  ASSERT_EQ(Load(package, HexTarget::Firmware, "[LEVEL1]"), 0);
  EXPECT_EQ(images->imageMin, 0x4000u);
  EXPECT_EQ(images->imageMax, 0x4001u);
  EXPECT_EQ(images->firmware[0x10], 0xFF) << "the load stops at the section's end record";
  ASSERT_EQ(Load(package, HexTarget::Routine, "[WRITE]"), 0);
  EXPECT_EQ(images->routine[0x20], 0xD1);
  // The [CLEAR] record at 0x10 was not loaded, so the routine image keeps its 0 there.
  EXPECT_EQ(images->routine[0x10], 0);
  EXPECT_EQ(Load(package, HexTarget::Routine, "[PROT]"), 61) << "a missing section ends like a cut text";
}

TEST_F(HexLoader, FileThatCannotBeOpened) {
  EXPECT_EQ(LoadFile(dir / "missing.hex"), 65);
  // A missing file and a directory both give 65.
  EXPECT_EQ(LoadFile(dir.Path()), 65) << "a folder is no file";
}

TEST_F(HexLoader, FilesAreReadWithABound) {
  // 56 is the refusal for input over kMaxInputFileBytes.
  EXPECT_EQ(LoadFile("/dev/zero"), 56) << "a device that never ends is refused, not read until memory runs out";
  // A sparse file just over the bound: refused without being read.
  const auto big = dir / "big.hex";
  burnex_test::WriteFile(big, EndRecord());
  // resize_file makes a sparse file one byte over the bound, which is refused by its size alone.
  std::filesystem::resize_file(big, burnex::kMaxInputFileBytes + 1);
  EXPECT_EQ(LoadFile(big), 56);
  // Shrinking the file and writing the end record again gives a small file that loads with 0, so
  // the refusal came from the size and not the content.
  std::filesystem::resize_file(big, 0);
  burnex_test::WriteFile(big, EndRecord());
  EXPECT_EQ(LoadFile(big), 0);
}

}  // namespace
