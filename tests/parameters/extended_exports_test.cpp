// The extended exports: the object-dictionary style parameter list and the
// alarm-code list, against files written by hand, and how a failed write
// leaves the old file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parameters/extended_exports.h"
#include "foundation/name_tables.h"
#include "tests/foundation/text_file_fixture.h"
#include "tests/support/file_size_limit.h"

namespace extended_exports_test {

namespace fs = std::filesystem;

// Reads a hand-written reference file from the source tree as raw bytes, for exact comparison with
// what the export writes.
std::string GoldenBytes(const std::string& name) {
  std::ifstream in(fs::path(CORVAN_SOURCE_DIR) / "tests/parameters/files" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a record with name, kind, menu code and object index set and every other field left at
// its default.
ParameterRecord Param(const char* name, std::uint8_t kind, std::uint8_t menu, std::int32_t index) {
  ParameterRecord r;
  r.Name = name;
  r.Kind = kind;
  r.MenuCode = menu;
  r.ObjectIndex = index;
  return r;
}

// The remote protocol's records as the extended read leaves them.
std::vector<ParameterRecord> RemoteParameters() {
  std::vector<ParameterRecord> list;
  // This name holds the ';' separator, and a later one holds a carriage return; the reference file
  // fixes how such names are written.
  ParameterRecord level = Param("ACCELER;ATION", ParamKind::Level, 0, 0x3220);
  level.HasValueList = 1;
  level.Class = 0x23;
  level.Max = 3;
  level.Default = 2;
  // Max 3 matches the four value codes, indexes 0 to 3.
  level.ValueCodes = {0, 5, 10, 255};
  list.push_back(level);

  ParameterRecord direction = Param("DIRECTION", ParamKind::Enumeration, 131, 0x3001);
  direction.Max = 2;
  direction.Default = 1;
  direction.ValueCodes = {1, 70, 67};
  direction.Configuration = 0x12AB;
  list.push_back(direction);

  ParameterRecord temp = Param("MAX TEMP", ParamKind::Number, 1, 0x3A);
  temp.Is16Bit = 1;
  temp.Class = 0x52;
  temp.Max = 500;
  temp.Min = 10;
  temp.Default = 300;
  temp.Scale = 100;
  temp.Unit = 4;
  temp.Configuration = -1;
  list.push_back(temp);

  ParameterRecord odd = Param("ODD\rUNIT", ParamKind::WrappingNumber, 2, 0x3100);
  odd.Class = 0x35;
  odd.Max = 200;
  // Unit 25 lies past index 19, the last suffix index checked further down.
  odd.Scale = 255;
  odd.Unit = 25;
  list.push_back(odd);

  list.push_back(Param("", ParamKind::Number, 0, 0x3200));  // no name: left out

  ParameterRecord both = Param("BOTH FLAGS", ParamKind::Number, 0, 0x3300);
  both.HasValueList = 1;
  both.Is16Bit = 1;
  both.Class = 0x23;
  both.Max = 258;  // 2 and a high byte of 1: the three codes stay three
  both.Default = 513;
  both.ValueCodes = {7, 8, 9};
  list.push_back(both);
  return list;
}

std::vector<ParameterRecord> TesterItems() {
  // Four items are built, but the source below announces only three of them.
  std::vector<ParameterRecord> items(4);
  items[0].Name = "BATTERY";
  items[0].Code = 5;
  items[0].Class = 0x10;
  items[1].Name = "MOTOR CURRENT";
  items[1].ObjectIndex = 0x2201;
  items[1].Class = 0x53;
  items[1].Unit = 1;
  items[1].Configuration = 0x00010002;
  items[3].Name = "TEMP";
  items[3].Code = 0x10;
  items[3].Class = 0x23;
  items[3].Unit = 4;
  return items;
}

// A fixed save time keeps the time text in the export independent of the clock. tm_year counts
// from 1900 and tm_mon from 0.
std::tm SaveTime() {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_wday = 1;
  t.tm_hour = 9;
  t.tm_min = 7;
  t.tm_sec = 3;
  return t;
}

class ExtendedExports : public test::FilesDirFixture {
 protected:
  // The source uses the non-SDO dialect over the fixture's records; caption slot 3 is left empty.
  ExtendedListSource RemoteSource() {
    ExtendedListSource s;
    s.ControllerName = "SIM CONTROLLER   ";
    s.SaveTime = SaveTime();
    s.SdoDialect = false;
    s.Parameters = &parameters_;
    s.Tester = &tester_;
    s.TesterItemCount = 3;
    s.TabCaptions[0] = "Parameter Change";
    s.TabCaptions[1] = "Set Options";
    s.TabCaptions[2] = "Set Model";
    s.TabCaptions[4] = "Special Adjust";
    return s;
  }
  std::vector<ParameterRecord> parameters_ = RemoteParameters();
  std::vector<ParameterRecord> tester_ = TesterItems();
};

TEST_F(ExtendedExports, ParExtListMatchesTheHandWrittenFile) {
  // The header row's index comes from the builder, so the check does not depend on how many rows
  // come before it.
  const ExtendedList list = ExtendedListRows(RemoteSource());
  EXPECT_FALSE(list.testerMissing);
  EXPECT_EQ(list.rows[list.headerRow].substr(0, 11), "Index(hex);");
  const fs::path out = dir_ / "par_ext.csv";
  // The rows are written through WriteExportRows and compared byte for byte, row ends included.
  ASSERT_TRUE(WriteExportRows(out, list.rows).ok);
  EXPECT_EQ(Read("par_ext.csv"), GoldenBytes("par_ext_remote.csv"));
}

TEST_F(ExtendedExports, AllExtListMatchesTheHandWrittenFile) {
  std::vector<AlarmInfo> entries(3);
  // The first entry takes its name from AlarmNameTable. The other two give a name holding ';', a
  // line break and '!' characters, and an empty name.
  entries[0] = {0x1234, 5, AlarmNameTable[5], 0x0F, 7, 3};
  entries[1] = {0, 376, "HOT;TEMP\nHIGH!!!!", 0x05, 0, 0};
  entries[2] = {65535, 120, "", 0x0A, 0, 0};
  ASSERT_TRUE(WriteExportRows(dir_ / "all_ext.csv", AlarmCodeListRows("SIM CONTROLLER   ", entries)).ok);
  EXPECT_EQ(Read("all_ext.csv"), GoldenBytes("all_ext.csv"));
}

TEST_F(ExtendedExports, MissingListsEndTheListEarly) {
  ExtendedListSource s = RemoteSource();
  // With no parameters, the list stops right after the header row.
  s.Parameters = nullptr;
  ExtendedList list = ExtendedListRows(s);
  EXPECT_EQ(list.rows.size(), list.headerRow + 1);  // ends after the header

  s = RemoteSource();
  s.Tester = nullptr;
  list = ExtendedListRows(s);
  // With no tester list, the flag is raised and the rows end in an empty row. The last parameter,
  // BOTH FLAGS, still lists all three of its codes.
  EXPECT_TRUE(list.testerMissing);
  EXPECT_EQ(list.rows.back(), "");
  EXPECT_EQ(list.rows[list.rows.size() - 3], " ;2; ;level;UNSIGNED16(6);ro; ;0:7 1:8 2:9 ; ; ; ; ;");

  // No tester items announced: no rows and no complaint.
  s.TesterItemCount = 0;
  EXPECT_FALSE(ExtendedListRows(s).testerMissing);
}

TEST_F(ExtendedExports, RecordsMarkedForNoFileAreLeftOutOnlyWithTheNewObjects) {
  struct Case {
    bool sdo20;
    std::uint8_t noFile;
    bool listed;
  } cases[] = {{true, 1, false}, {false, 1, true}, {true, 0, true}, {false, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Sdo20Protocol " << c.sdo20 << ", NoFileWithSdo20 " << int{c.noFile});
    parameters_[1].NoFileWithSdo20 = c.noFile;
    ExtendedListSource s = RemoteSource();
    s.Sdo20Protocol = c.sdo20;
    bool found = false;
    for (const std::string& row : ExtendedListRows(s).rows) found = found || row.find("DIRECTION") != std::string::npos;
    EXPECT_EQ(found, c.listed);
  }
}

TEST_F(ExtendedExports, SdoDialectSetsTheFlagsFromKindAndLimits) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t max;
    std::uint8_t cls;
    const char* entry1;
  } cases[] = {
      {ParamKind::Level, 15, 0x23, " ;1; ;level;UNSIGNED8(5);rw;65535; ;0;15;level;"},
      {ParamKind::Level, 16, 0x23, " ;1; ;value;INTEGER8(2);rw;65535; ;0;16; ;"},
      {ParamKind::Number16, 1000, 0x54, " ;1; ;value;INTEGER16(3);rw;65535; ;0;1000; V;"},
      {ParamKind::Number, 9, 0x10, " ;1; ;value;UNSIGNED8(5);rw;65535; ;0;9; V;"},
  };
  for (const Case& c : cases) {
    ParameterRecord r = Param("P", c.kind, 0, 0x3000);
    r.Max = c.max;
    r.Class = c.cls;
    r.HasValueList = 1;  // stale flags from elsewhere do not count here
    // Is16Bit is set against the kind in each case, so only kind, Max and class can decide the
    // rows.
    r.Is16Bit = c.kind != ParamKind::Number16;
    // With the SDO dialect each record gives four rows here: rows[2] is entry 1 and rows[3] begins
    // entry 2.
    const auto rows = ExtendedParameterRows(r, true, "Tab");
    ASSERT_EQ(rows.size(), 4u);
    // Level with Max 15 becomes a level entry, while the same kind with Max 16 becomes a signed
    // value, so the limit decides.
    EXPECT_EQ(rows[2], c.entry1) << int(c.kind) << " " << c.max;
    EXPECT_EQ(rows[3].substr(0, 4), " ;2;");
  }
}

TEST_F(ExtendedExports, EnumerationDescriptionsByDialect) {
  const std::string forward = "FORWARD";
  ParameterRecord sdo = Param("E", ParamKind::Enumeration, 0, 0x3000);
  sdo.Max = 2;
  sdo.EnumTexts = {&forward, nullptr};  // entry 1 empty, entry 2 missing
  EXPECT_EQ(EnumDescription(sdo, true), "0:FORWARD 1: 2: ");
  EXPECT_EQ(ExtendedParameterRows(sdo, true, "Tab").size(), 3u);
  // A record that is not an enumeration gets no description.
  EXPECT_EQ(EnumDescription(Param("N", ParamKind::Number, 0, 0), true), "");

  // A list whose maximum outgrew its codes stops at the codes.
  ParameterRecord remote = Param("R", ParamKind::ControllerEnumeration, 0, 0x3000);
  remote.Max = 0xFFFF;
  remote.ValueCodes = {2, 68};
  // Code 2 is looked up in ValueNameTable, and the expected text for code 68 is ERRORE.
  EXPECT_EQ(EnumDescription(remote, false), "0:" + ValueNameTable[2] + " 1:ERRORE ");
  remote.ValueCodes.clear();
  // With no codes at all, the description is a single blank.
  EXPECT_EQ(EnumDescription(remote, false), " ");
  EXPECT_EQ(UnitSuffixOf(19), UnitSuffixes[19]);
  // Index 19 reads the suffix table directly, and 20 gives an empty suffix.
  EXPECT_EQ(UnitSuffixOf(20), "");
}

TEST_F(ExtendedExports, AFailedWriteKeepsTheOldFile) {
  Write("old.csv", "OLD\r\n");
  {
    // The size cap lasts only for this scope. 64 bytes is too small for the export, so the write
    // fails and reports an error text.
    test::FileSizeLimit full(64);
    const ExportWriteResult result = WriteExportRows(dir_ / "old.csv", ExtendedListRows(RemoteSource()).rows);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
  }
  EXPECT_EQ(Read("old.csv"), "OLD\r\n");
  // A folder that does not exist also makes the write fail with an error.
  const ExportWriteResult missing = WriteExportRows(dir_ / "no such folder" / "x.csv", {"row"});
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.error.empty());
  int entries = 0;
  // Counting the entries in the work folder shows that only old.csv remains.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path())) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left beside it
}

}  // namespace extended_exports_test
