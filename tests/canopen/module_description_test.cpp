// Module description files: reading, packing a transmit section, decoding
// received frames, and the rows that are refused.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "canopen/module_description.h"
#include "tests/support/work_dir.h"

namespace {

// Builds a component for the packing and decoding cases; Max is fixed at 100 and the flag is
// stored as 0 or 1 in Signed.
TAG_COMPONENTE Field(const char* kind, int pos, int len, double scale = 0, double offset = 0, bool sign = false) {
  TAG_COMPONENTE c;
  c.Kind = kind;
  c.BitPosition = pos;
  c.BitLength = len;
  c.Scale = scale;
  c.Offset = offset;
  c.Signed = sign ? 1 : 0;
  c.Max = 100;
  return c;
}

class ModuleFile : public testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    const auto path = dir_ / "module.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  test::WorkDir dir_{false};
};

TEST(ModulePacking, FieldsPackAndDecode) {
  struct Case {
    const char* what;
    TAG_COMPONENTE c;
    double value;
    std::uint64_t packed;
  };
  const Case cases[] = {
      {"12 bits at bit 8", Field("TVRWHEEL", 8, 12), 0x123, 0x12300},
      {"negative in 12 bits", Field("TVRWHEEL", 8, 12), -1, 0xFFF00},
      {"scale 0.5 doubles", Field("TVRWHEEL", 0, 8, 0.5), 3, 6},
      {"scale 0.5 negative", Field("TVRWHEEL", 0, 8, 0.5), -3, 0xFA},
      {"scale 2 rounds away from zero", Field("TVRWHEEL", 0, 8, 2), 3, 2},
      {"offset first", Field("TVRWHEEL", 0, 8, 0, 10), 15, 5},
      {"32 bits whole", Field("TVRWHEEL", 32, 32), 4294967295.0, 0xFFFFFFFF00000000u},
      {"huge values saturate", Field("TVRWHEEL", 0, 16), 1e300, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedField(c.c, c.value), c.packed) << c.what;

  struct Decode {
    const char* what;
    TAG_COMPONENTE c;
    std::uint64_t payload;
    std::int64_t value;
  };
  const Decode decodes[] = {
      {"unsigned 12 bits", Field("TLABEL", 8, 12), 0xFFF00, 4095},
      {"signed 12 bits", Field("TLABEL", 8, 12, 0, 0, true), 0xFFF00, -1},
      {"32 bits whole", Field("TLABEL", 32, 32), 0xFFFFFFFF00000000u, 0xFFFFFFFF},
      {"sign tested after the offset", Field("TLABEL", 0, 8, 0, 1, true), 0x7F, -128},
      {"a field past bit 63 decodes 0", Field("TLABEL", 64, 8), ~0ull, 0},
  };
  for (const Decode& d : decodes) EXPECT_EQ(DecodedField(d.c, d.payload), d.value) << d.what;
}

TEST_F(ModuleFile, SectionsAreReadFromAnywhereAndPack) {
  ModuleDescription m;
  // The receive section comes first in the file, but sections are placed by their names and not by
  // their order.
  const auto result = m.Load(Write("* a module\n"
                                   "[PDO2RX]\nNAME;Status\nID;641\n"
                                   "TLABEL;Volt;0;16;0;1000;0,1;0;V\n"
                                   "TCRC2E2;x;0x01\n"
                                   "TCHECKBOX;Never;16;1;0;1;0;0\n"
                                   "[PDO1TX]\nNAME;Drive speed\nID;385\nTRANSMIT;20\n"
                                   "TVRWHEEL;Target speed;8;12;0;4095;0;0;rpm\n"
                                   "STUFFING_BIT;Life;63;1;0;1;0;0\n"
                                   "TCOUNTERPDO;Count;0;8;0;2;0;0\n"));
  ASSERT_TRUE(result.opened);
  ASSERT_EQ(result.error, "");
  // Bit 0 is PDO1TX and bit 5 is PDO2RX, giving 0x21.
  EXPECT_EQ(m.GetEnabledPdo(), 0x21u);
  TAG_PDO& tx = m.Sections[0];
  EXPECT_EQ(tx.Name, "Drive");  // a field is its first word
  EXPECT_EQ(tx.Components[0].Caption, "Target");
  EXPECT_EQ(m.GetPdoTransmit(0), 20u);
  tx.Components[0].Value = 0x123;
  CanFrame f;
  std::vector<int> life;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(m.GetBufferPdo(0, f));
    // Bit 63, the top bit of byte 7, is the STUFFING_BIT life bit, which flips on each frame
    // built.
    life.push_back(f.data[7] >> 7);
  }
  EXPECT_EQ(f.identifier, 385u);
  EXPECT_EQ(f.length, 8);
  // 0x123 at bit 8 puts 0x23 in byte 1 and 0x01 in byte 2.
  EXPECT_EQ(f.data[1], 0x23);
  EXPECT_EQ(f.data[2], 0x01);
  EXPECT_EQ(life, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(tx.Components[2].Count, 0);  // 1, 2, then past max: 0

  // Receiving: the components before the E2E row only; short frames read 0.
  CanFrame rx;
  rx.identifier = 641;
  rx.length = 1;
  rx.data[0] = 0x34;
  rx.data[1] = 0x12;  // past the length
  rx.data[2] = 0x01;
  const auto shown = m.Receive(rx);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].value, 0x34);
  // Only byte 0 falls within the length: 0x34 = 52, times the comma-decimal scale 0,1, gives 5.2
  // with unit V. The checkbox after the E2E row is not shown.
  EXPECT_EQ(shown[0].text, "5.2V");
}

TEST_F(ModuleFile, EachLoadStartsAfreshAndAnUnnamedIdentifierSendsNothing) {
  ModuleDescription m;
  ASSERT_EQ(m.Load(Write("[PDO1TX]\nID;385\nTRANSMIT;20\nTCHECKBOX;A;0;1;0;1;0;0\n")).error, "");
  // The second load replaces the first one's sections, leaving an empty identifier and a zero
  // interval.
  ASSERT_EQ(m.Load(Write("[PDO1TX]\nID;\nTRANSMIT;0\nTCHECKBOX;A;0;1;0;1;0;0\n")).error, "");
  EXPECT_EQ(m.GetPdoTransmit(0), 0u);  // the sender keeps its own interval
  CanFrame f;
  EXPECT_FALSE(m.GetBufferPdo(0, f));  // identifier 0 would be an NMT command
}

TEST_F(ModuleFile, ComponentsBeyondFortyAreIgnored) {
  std::string text = "[PDO1TX]\nID;1\n";
  // Forty-five checkbox rows, one per bit from 0 to 44.
  for (int i = 0; i < 45; ++i) text += "TCHECKBOX;B;" + std::to_string(i) + ";1;0;1;0;0\n";
  ModuleDescription m;
  ASSERT_EQ(m.Load(Write(text)).error, "");
  EXPECT_EQ(m.Sections[0].ComponentCount, 40);
}

TEST_F(ModuleFile, RefusedRowsStopTheLoadNamingFileAndLine) {
  struct Case {
    const char* row;
    const char* field;
  };
  const Case cases[] = {
      {"TVRWHEEL;W;-1;8;0;1;0;0", "field 2"},
      {"TVRWHEEL;W;0;0;0;1;0;0", "field 3"},
      {"TVRWHEEL;W;0;33;0;1;0;0", "field 3"},
      {"TVRWHEEL;W;60;8;0;1;0;0", "past bit 63"},
      {"TVRWHEEL;W;0;8;x;1;0;0", "field 4"},
      {"TVRWHEEL;W;0;8;0;1;1e10;0", "field 6"},
      {"TVRWHEEL;W;0;8;0;1;0;nan", "field 7"},
      {"TBUTTON;B;2048;0;0;0;0;0;0;0;0", "field 2"},
      {"TBUTTON;B;1;256;0;0;0;0;0;0;0", "field 3"},
      {"ID;4096", "field 1"},
  };
  for (const Case& c : cases) {
    ModuleDescription m;
    const auto result = m.Load(Write(std::string("[BUTTON]\nTBUTTON;Go;16;1;2;3;4;5;6;7;8\n[PDO1TX]\nID;1\n") + c.row));
    EXPECT_NE(result.error.find("module.txt, line 5"), std::string::npos) << c.row << ": " << result.error;
    EXPECT_NE(result.error.find(c.field), std::string::npos) << c.row << ": " << result.error;
    // The button section read before stays; the failing one is not loaded.
    EXPECT_EQ(m.GetEnabledPdo(), 1u << kButtonSection) << c.row;
  }
}

TEST_F(ModuleFile, FilesOverOneMegabyteAreNotRead) {
  ModuleDescription m;
  // The header plus kMaxModuleFileBytes filler characters is just over the limit, so the file is
  // not opened at all, just as a missing file is not.
  EXPECT_FALSE(m.Load(Write("[PDO1TX]\n" + std::string(kMaxModuleFileBytes, '*'))).opened);
  EXPECT_FALSE(m.Load(dir_ / "missing.txt").opened);
}

}  // namespace
