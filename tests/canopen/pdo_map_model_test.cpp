// The PDO mapping window's editing rules, driven without the window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canopen/pdo_map_model.h"

namespace {

using pdomap::AddResult;
using pdomap::IdBox;

// Builds a mapping entry from its length in bits, object index and kind; the tests use kind 1 for
// objects and kind 0 for RAM cells, and leave every other field at its default.
PdoMap Entry(std::uint8_t bits, std::uint16_t index, std::uint8_t kind = 1) {
  PdoMap m;
  m.Kind = kind;
  m.Index = index;
  m.Length = bits;
  return m;
}

// The value class decides the item's mapped length through TesterItemLength, so the tests pick it
// to get an 8- or 16-bit entry.
ParameterRecord Item(const std::string& name, std::int32_t object, std::uint8_t cls) {
  ParameterRecord r;
  r.Name = name;
  r.ObjectIndex = object;
  r.Class = cls;
  return r;
}

TEST(PdoMapModel, EntriesSpanOneTwoOrFourColumns) {
  SdoPdo pdo;
  pdo.AddMapEntry(Entry(32, 0x3000));
  pdo.AddMapEntry(Entry(8, 0x3001));
  pdo.AddMapEntry(Entry(16, 0x3002));
  pdo.AddMapEntry(Entry(1, 0x3003));
  // An entry covers one byte column per started byte: 32 bits take columns 0 to 3, 8 bits column
  // 4, 16 bits columns 5 and 6, and even a single bit takes column 7.
  const std::array<int, 8> expected{0, 0, 0, 0, 1, 2, 2, 3};
  EXPECT_EQ(pdomap::ColumnEntries(pdo), expected);
  // The 8-bit entry after a 32-bit one: name and value both in byte column 5.
  pdo.Mapping[1].Value = 0xAB;
  // The value is shown as four hexadecimal digits in the first column of its entry.
  EXPECT_EQ(pdomap::ValueRow(pdo)[4], "00AB");
}

TEST(PdoMapModel, RemoveFindsTheEntryByItsColumnsNotByEqualTexts) {
  pdomap::PdoMapModel model;
  // Three adjacent RAM cells at one address: equal texts in every column.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(model.AddRamCell(0, 0x1234, 8), AddResult::Added);
  model.SelectedByteColumn = 1;
  int select = -1;
  ASSERT_TRUE(model.RemoveSelected(0, &select));
  EXPECT_EQ(model.EditPdoList[0].Mapping.size(), 2u);
  // The out-parameter stays -1 when the selection does not have to move.
  EXPECT_EQ(select, -1);  // not the last entry: the selection stays

  // Removing the last of three 8-bit entries moves the selection to column 2.
  model.AddRamCell(0, 0x1234, 8);
  model.SelectedByteColumn = 2;
  ASSERT_TRUE(model.RemoveSelected(0, &select));
  // After the last 8-bit entry goes, the model points at the entry before it: the out-parameter
  // reports grid column 2 while the byte column becomes 1.
  EXPECT_EQ(select, 2);
  EXPECT_EQ(model.SelectedByteColumn, 1);

  // Removing the only entry leaves the selection where it was.
  pdomap::PdoMapModel single;
  single.AddRamCell(1, 0x10, 16);
  single.SelectedByteColumn = 1;
  select = -1;
  ASSERT_TRUE(single.RemoveSelected(1, &select));
  EXPECT_TRUE(single.EditPdoList[1].Mapping.empty());
  EXPECT_EQ(select, -1);
  EXPECT_EQ(single.SelectedByteColumn, 1);
  // With the mapping empty, the remove call reports false and changes nothing.
  EXPECT_FALSE(single.RemoveSelected(1, &select));  // nothing there
}

TEST(PdoMapModel, AddingStopsAtSixtyFourBits) {
  std::vector<ParameterRecord> list{Item("SPEED", 0x3250, 0x53), Item("KEY", 0x3251, 0x10)};
  // The third value is the tester list's generation; AddSelected only acts when it equals
  // SelectedGeneration.
  const pdomap::TesterItems items{&list, 2, 7};
  pdomap::PdoMapModel model;
  model.SelectedGeneration = 7;
  for (int i = 0; i < 7; ++i) model.AddRamCell(2, 0x100, 8);  // 56 bits
  model.SelectedTesterItem = 0;                             // a 16-bit item
  // 56 + 16 = 72 bits would pass 64, so the tester item is ignored rather than reported as too
  // big.
  EXPECT_EQ(model.AddSelected(2, items, true), AddResult::Ignored);
  model.SelectedTesterItem = 1;  // an 8-bit item fills it exactly
  EXPECT_EQ(model.AddSelected(2, items, true), AddResult::Added);
  EXPECT_EQ(model.EditPdoList[2].MappedBitCount(), 64u);
  // Passing true gives object entries sub-index 3.
  EXPECT_EQ(model.EditPdoList[2].Mapping.back().SubIndex, 3);
  // Once 64 bits are mapped, even an 8-bit RAM cell is refused with TooBig.
  EXPECT_EQ(model.AddRamCell(2, 0x100, 8), AddResult::TooBig);

  // A selection made in an older tester list adds nothing.
  pdomap::PdoMapModel stale;
  stale.SelectedTesterItem = 0;
  stale.SelectedGeneration = 6;
  // Generation 6 against the list's 7 marks the selection as stale.
  EXPECT_EQ(stale.AddSelected(0, items, false), AddResult::Ignored);
}

TEST(PdoMapModel, TesterItemLengthByValueClass) {
  struct Case {
    std::uint8_t cls;
    std::uint8_t bits;
  };
  // The expected lengths are taken from these cases alone: 0x10, 0x25, 0x31 and 0x42 give 8 bits,
  // and the rest give 16.
  for (const Case& c : {Case{0x10, 8}, Case{0x25, 8}, Case{0x31, 8}, Case{0x42, 8}, Case{0x33, 16}, Case{0x57, 16},
                        Case{0x30, 16}, Case{0x38, 16}, Case{0x0F, 16}})
    EXPECT_EQ(pdomap::TesterItemLength(c.cls), c.bits) << int(c.cls);
}

TEST(PdoMapModel, NamesOfMappedObjects) {
  std::vector<ParameterRecord> list{Item("SPEED", 0x3250, 0x53), Item("0", 0x3260, 0x10)};
  const pdomap::TesterItems items{&list, 2, 1};
  EXPECT_EQ(pdomap::GetObjectName(items, 1, 0x3250), "SPEED");
  // A record named "0" counts as absent, unlike an index with no record at all.
  EXPECT_EQ(pdomap::GetObjectName(items, 1, 0x3260), "NOT FOUND");
  EXPECT_EQ(pdomap::GetObjectName(items, 1, 0x3999), "PARAM UNKWN");
  EXPECT_EQ(pdomap::GetObjectName(items, 0, 0x1234), "RAM");
  // Kind 0 names 0x1234 "RAM" but 0x21FF "NON STND VAL".
  EXPECT_EQ(pdomap::GetObjectName(items, 0, 0x21FF), "NON STND VAL");
  EXPECT_EQ(pdomap::FindObjectRecord(items, 1, 0x21FF), -1);

  SdoPdo pdo;
  pdo.AddMapEntry(Entry(16, 0x3250));
  pdo.AddMapEntry(Entry(8, 0x3999));
  // AttachRecords ties the entries to tester-list records; MappingRows then repeats the 16-bit
  // name in byte columns 0 and 1 and puts the unknown object in column 2.
  pdomap::AttachRecords(pdo, items);
  const pdomap::GridRows rows = pdomap::MappingRows(pdo, items, true);
  EXPECT_EQ(rows.names[0], "SPEED");
  EXPECT_EQ(rows.names[1], "SPEED");
  EXPECT_EQ(rows.names[2], "NON STD VAL");
  EXPECT_EQ(rows.indexes[2], "0x3999");
  // After the tester list has been read again the old positions name nothing.
  const pdomap::TesterItems newer{&list, 2, 2};
  // The records were attached under generation 1, so under generation 2 they no longer name the
  // entry.
  EXPECT_EQ(pdomap::DeviceEntryName(newer, pdo.Mapping[0]), "NON STD VAL");
}

TEST(PdoMapModel, TheBoxes) {
  struct IdCase {
    const char* text;
    IdBox result;
    std::uint32_t value;
  };
  // Hexadecimal digits read as a number: "181" is 0x181, not 0x1810.
  for (const IdCase& c : {IdCase{"181", IdBox::Ok, 0x181}, IdCase{"7ff", IdBox::Ok, 0x7FF}, IdCase{"0", IdBox::Ok, 0},
                          IdCase{"800", IdBox::TooLarge, 0}, IdCase{"1810", IdBox::TooLarge, 0},
                          IdCase{"", IdBox::Empty, 0}, IdCase{"18G", IdBox::NotHex, 0}}) {
    std::uint32_t v = 0;
    EXPECT_EQ(pdomap::ParseIdBox(c.text, &v), c.result) << c.text;
    // The parsed value is only compared when the text is accepted.
    if (c.result == IdBox::Ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // RAM addresses are at most four hexadecimal digits in either case; empty or longer text gives
  // no value.
  EXPECT_EQ(pdomap::ParseRamAddress("12"), 0x0012);
  EXPECT_EQ(pdomap::ParseRamAddress("FfFf"), 0xFFFF);
  EXPECT_FALSE(pdomap::ParseRamAddress(""));
  EXPECT_FALSE(pdomap::ParseRamAddress("12345"));
  char accepted = 0;
  EXPECT_TRUE(pdomap::AcceptRamAddressKey("12", 'b', &accepted));
  EXPECT_EQ(accepted, 'B');
  EXPECT_FALSE(pdomap::AcceptRamAddressKey("12", 'g', &accepted));
  EXPECT_FALSE(pdomap::AcceptRamAddressKey("1234", '5', &accepted));
  // Backspace is accepted even when four digits are already there.
  EXPECT_TRUE(pdomap::AcceptRamAddressKey("1234", '\b', &accepted));
}

TEST(PdoMapModel, SendConfigTakesTheBoxesOverTheDeviceRecord) {
  SdoPdo device;
  device.TransType = 254;
  device.RtrBit = 1;
  device.AddMapEntry(Entry(8, 0x3000));
  pdomap::PdoMapModel model;
  std::string error;
  // 241 is reserved: the device's transmission type stays.
  auto pdo = model.ConfigToWrite(device, {"241", "70000", "100", "181"}, &error);
  ASSERT_TRUE(pdo) << error;
  EXPECT_EQ(pdo->TransType, 254);
  EXPECT_EQ(pdo->CobId, 0x181u);
  EXPECT_EQ(pdo->InvalidBit, 1);
  EXPECT_EQ(pdo->RtrBit, 1);
  EXPECT_EQ(pdo->Mapping.size(), 1u);
  // Only the low 16 bits of the inhibit time go on the wire.
  EXPECT_EQ(PdoSdoBytes(*pdo, 2), (std::array<std::uint8_t, 4>{0x70, 0x11, 0, 0}));
  // 0xFFF is above 0x7FF, and the error text is the message for TooLarge.
  EXPECT_EQ(model.ConfigToWrite(device, {"1", "2", "3", "fff"}, &error), std::nullopt);
  EXPECT_EQ(error, pdomap::IdBoxMessage(IdBox::TooLarge));
  // An empty first box also refuses the whole write.
  EXPECT_EQ(model.ConfigToWrite(device, {"", "2", "3", "181"}, &error), std::nullopt);

  model.EditPdoList[3] = device;
  const SdoPdo mapping = model.MappingToWrite(3);
  EXPECT_EQ(mapping.InvalidBit, 1);
  // Bit 31 of the first word, the invalid flag, lands in the top bit of byte 3 because the bytes
  // are little-endian.
  EXPECT_EQ(PdoSdoBytes(mapping, 0)[3] & 0x80, 0x80);
}

TEST(PdoMapModel, LoadedObjectsTakeTheProtocolsSubIndex) {
  SdoPdo file;
  file.AddMapEntry(Entry(16, 0x3250, 1));
  file.AddMapEntry(Entry(8, 0x1234, 0));
  for (bool sdo20 : {true, false}) {
    pdomap::PdoMapModel model;
    model.TakeLoaded({file}, sdo20);
    // Object entries take sub-index 3 only under the newer protocol; RAM entries keep sub-index 0
    // either way.
    EXPECT_EQ(model.EditPdoList[0].Mapping[0].SubIndex, sdo20 ? 3 : 0);
    EXPECT_EQ(model.EditPdoList[0].Mapping[1].SubIndex, 0);
  }
}

}  // namespace
