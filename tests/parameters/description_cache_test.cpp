// The parameter-description cache: a hand-written file with a worked
// checksum, save and load round trips, AssignPar, the name rule, and files
// that must be refused whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/engine/engine_records.h"
#include "foundation/default_table_model.h"
#include "parameters/description_cache.h"
#include "foundation/name_tables.h"
#include "tests/support/work_dir.h"

namespace description_cache_test {

namespace fs = std::filesystem;
using Status = CacheFileContent::Status;

// Path of a hand-written file in the source tree, found through CORVAN_SOURCE_DIR so the tests do
// not depend on the build folder.
fs::path Golden(const std::string& name) { return fs::path(CORVAN_SOURCE_DIR) / "tests/parameters/files" / name; }

// Reads a whole file as raw bytes. Binary mode keeps the CRLF row ends that the byte comparisons
// rely on.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DescriptionCacheTest : public ::testing::Test {
 protected:
  // Reset runs both before and after each test, clearing the cache, the engine records and the
  // default table, which are all global state.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  void Reset() {
    ResetDescriptionCacheForTesting();
    ResetEngineRecordsForTesting();
    ResetDefaultTableForTesting();
  }
  // Writes the bytes exactly as given, with no newline translation, and returns the path to load.
  fs::path WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test::WorkDir dir_{false};
};

// Row sums (every character but the last): "0004" 144, "2" 0, "1" 0, "FAST"
// 218, the Mode row 4598, the Speed row 3537, "[DEFAULT]" 608, "2;0;3;1;"
// 375, "Par4" 291, "0x0001" 312, "0xABCD" 366, "Par2" 291, "ParW" 291,
// "0x0010" 313, "0x0020" 314, "0x0030" 315, "ParP2" 371, "0xFFFF" 378:
// 12722.
TEST_F(DescriptionCacheTest, HandWrittenFileLoadsWithItsWorkedChecksum) {
  const CacheFileContent content = LoadCache(Golden("controller.tmp"));
  ASSERT_EQ(content.status, Status::Valid);
  EXPECT_EQ(ChecksumTotal, 12722);
  EXPECT_EQ(CacheValid, 1);
  EXPECT_EQ(CacheHasDefaults, 1);
  EXPECT_EQ(DefaultTableValid.load(), 1);
  // The value texts come from the file: a single text, FAST.
  EXPECT_EQ(ValueTexts, (std::vector<std::string>{"FAST"}));
  EXPECT_EQ(ValueTextCount, 1);
  ASSERT_EQ(CachedCount, 2u);
  const ParameterRecord& mode = CacheRecords[0];
  EXPECT_EQ(mode.Name, "Mode");
  EXPECT_EQ(mode.Kind, ParamKind::Enumeration);
  ASSERT_EQ(mode.EnumTexts.size(), 3u);
  // Enumeration text 0 points into ValueNameTable, not at a copy. Text 1 is the file's own FAST,
  // and text 2 is the unknown-name text.
  EXPECT_EQ(mode.EnumTexts[0], &ValueNameTable[2]);
  EXPECT_EQ(*mode.EnumTexts[1], "FAST");
  EXPECT_EQ(*mode.EnumTexts[2], " PARAM UNKNOWN  ");
  EXPECT_EQ(mode.Default, -1);
  const ParameterRecord& speed = CacheRecords[1];
  EXPECT_EQ(speed.ObjectIndex, 12290);
  EXPECT_EQ(speed.Value, 100u);
  EXPECT_EQ(speed.NotSaved, 1);
  EXPECT_EQ(speed.Raw[0], 100);
  EXPECT_EQ(speed.Default, 50);
  EXPECT_EQ(speed.Configuration, 0x1234);
  EXPECT_EQ(speed.TableIndex, -1);
  // The [DEFAULT] section fills the shared default table: counts 2, 0, 3 and 1 over six words.
  const DefaultTableData table = DefaultTableSnapshot();
  EXPECT_EQ(table.Counts, (std::array<std::uint16_t, 4>{2, 0, 3, 1}));
  EXPECT_EQ(table.Words, (std::vector<std::uint16_t>{0x0001, 0xABCD, 0x0010, 0x0020, 0x0030, 0xFFFF}));
}

TEST_F(DescriptionCacheTest, SaveWritesTheSameFileBack) {
  ASSERT_EQ(LoadCache(Golden("controller.tmp")).status, Status::Valid);
  // The unknown text is written back as the unknown name.
  CacheRecords[0].EnumTexts[2] = CacheText("WEIRD");
  const fs::path file = dir_ / "cache" / "again.tmp";
  ASSERT_TRUE(SaveCacheFile(file, CacheRecords, CacheRecords.size(), ValueTexts, DefaultTableSnapshot()));
  // Byte equality shows that saving recomputes the same checksum and writes the same layout, CRLF
  // row ends included.
  EXPECT_EQ(Bytes(file), Bytes(Golden("controller.tmp")));
  EXPECT_EQ(ChecksumTotal, 12722);
}

TEST_F(DescriptionCacheTest, ChecksumRuleAndFields) {
  // The last character of a row is not summed: "0004" gives 48+48+48 = 144, and "A" on its own
  // gives 0.
  EXPECT_EQ(RowChecksum("0004"), 144);
  EXPECT_EQ(RowChecksum("A"), 0);
  // Characters are summed as signed bytes, so each 0xFF counts as -1 and two of them give -2; the
  // final "x" is left out.
  EXPECT_EQ(RowChecksum("\xFF\xFF" "x"), -2);
  std::string row = "12;Name;rest";
  // TakeField returns the text up to the next semicolon and removes it, together with the
  // semicolon, from the front of the row.
  EXPECT_EQ(TakeField(row), "12");
  EXPECT_EQ(TakeField(row), "Name");
  EXPECT_EQ(row, "rest");
}

TEST_F(DescriptionCacheTest, CacheNamesStayInTheirFolder) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"AC2 TRACTION", "AC2 TRACTION.tmp"}, {"../etc/passwd", "_._etc_passwd.tmp"},
      {"a\\b", "a_b.tmp"},                  {".hidden", "_hidden.tmp"},
      {"tab\tname", "tab_name.tmp"},        {"x.y", "x.y.tmp"},
  };
  // Slashes, backslashes, tab, NUL and a leading dot become underscores, so each name stays a
  // single file in /w/cache. A dot elsewhere, as in "x.y" or the second dot of "..", is kept.
  for (const Case& c : cases)
    EXPECT_EQ(CacheFilePath("/w", c.name), fs::path("/w/cache") / c.file) << c.name;
  // Built with an explicit length so that the NUL stays inside the string instead of ending the
  // literal.
  EXPECT_EQ(SanitisedCacheName(std::string("a\0b", 3)), "a_b");
}

TEST_F(DescriptionCacheTest, RoundTripAndAssignPar) {
  std::vector<ParameterRecord> list(3);
  list[0].Name = "Table";
  list[0].Kind = ParamKind::Table;
  list[0].Max = 4;
  list[0].Default = -1;
  list[1].Name = "Choice";
  list[1].Kind = ParamKind::ControllerEnumeration;
  list[1].Max = 1;
  ValueTexts = {"LOW", "HIGH"};
  // The enumeration points at the value texts in reverse order, so the load must restore each
  // entry's own text and not the list's order.
  list[1].EnumTexts = {&ValueTexts[1], &ValueTexts[0]};
  list[2].Name = "Wide";
  list[2].Kind = ParamKind::Number16;
  list[2].Max = 60000;
  // An all-ones value, a negative scale and a configuration of -1 must survive the round trip
  // unchanged.
  list[2].Value = 0xFFFFFFFFu;
  list[2].Scale = -7;
  list[2].Configuration = -1;
  const fs::path file = dir_ / "cache" / "c.tmp";
  // With std::nullopt for the table the file gets no default section, and the load reports none.
  ASSERT_TRUE(SaveCacheFile(file, list, 3, ValueTexts, std::nullopt));
  ASSERT_EQ(LoadCache(file).status, Status::Valid);
  EXPECT_EQ(CacheHasDefaults, 0);

  std::vector<ParameterRecord> live = InitParametro(3);
  // AssignPar copies the cached records into live ones only when the counts match, and returns how
  // many it copied.
  EXPECT_EQ(AssignPar(live, 3), 3u);
  // The table record's Max of 4 sets its table length and the size of both of its value arrays.
  EXPECT_EQ(live[0].TableLength, 4u);
  EXPECT_EQ(live[0].TableValues.size(), 4u);
  EXPECT_EQ(live[0].TableRaw.size(), 4u);
  EXPECT_EQ(live[0].Default, -1);
  ASSERT_EQ(live[1].EnumTexts.size(), 2u);
  EXPECT_EQ(*live[1].EnumTexts[0], "HIGH");
  EXPECT_EQ(live[2].Max, 60000u);
  EXPECT_EQ(live[2].Value, 0xFFFFFFFFu);
  EXPECT_EQ(live[2].Scale, -7);
  EXPECT_EQ(live[2].Configuration, -1);
  // The value texts are replaced again: the copied texts stay readable.
  ValueTexts.assign(100, "other");
  EXPECT_EQ(*live[1].EnumTexts[1], "LOW");

  // Another count: the cache no longer counts, nothing is copied.
  std::vector<ParameterRecord> shorter = InitParametro(2);
  EXPECT_EQ(AssignPar(shorter, 2), 0u);
  EXPECT_EQ(CacheValid, 0);
  EXPECT_TRUE(shorter[0].Name.empty());
}

TEST_F(DescriptionCacheTest, LiveRecordsKeepTheirTextsWhenALoadReplacesTheValueTexts) {
  ValueTexts = {"SLOW", "QUICK"};
  {
    auto lock = RecordsLock();
    ParameterList.resize(1);
    // The live record points straight at an element of ValueTexts, which the load below replaces.
    ParameterList[0].EnumTexts = {&ValueTexts[1]};
  }
  ASSERT_EQ(LoadCache(Golden("controller.tmp")).status, Status::Valid);
  // The old text must still read back through the pointer after the load.
  EXPECT_EQ(*ParameterList[0].EnumTexts[0], "QUICK");
}

TEST_F(DescriptionCacheTest, DamagedFilesAreTakenOverWholeOrNotAtAll) {
  const std::string good = Bytes(Golden("controller.tmp"));
  // Replaces the first occurrence of `from`. Each `from` must occur in the golden file, because
  // find would return npos and replace would then throw.
  auto edited = [&good](const std::string& from, const std::string& to) {
    std::string bytes = good;
    bytes.replace(bytes.find(from), from.size(), to);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    Status expected;
  } cases[] = {
      {"other version", edited("0004", "0003"), Status::WrongVersion},
      {"count beyond the rows", edited("0004\r\n2\r\n", "0004\r\n9\r\n"), Status::Invalid},
      {"huge value-text count", edited("\r\n1\r\nFAST", "\r\n256\r\nFAST"), Status::Invalid},
      {"field not a number", edited("12290;2;", "12290;x;"), Status::Invalid},
      {"missing fields", edited(";50;4660;", ";50;"), Status::Invalid},
      {"code beyond a byte", edited("12290;2;", "12290;256;"), Status::Invalid},
      {"Max beyond a byte", edited(";200;0;83;", ";300;0;83;"), Status::Invalid},
      {"more words than the sizes", edited("0xFFFF\r\n", "0xFFFF\r\n0x0000\r\n"), Status::Invalid},
      {"fewer words than the sizes", edited("0xFFFF\r\n", ""), Status::Invalid},
      {"word that is no word", edited("0x0020", "0xZZ20"), Status::Invalid},
      {"section out of order", edited("ParW\r\n", "ParP2\r\n"), Status::Invalid},
      {"no validation", edited("[Validation]", "[Validatio]"), Status::Invalid},
      {"truncated", good.substr(0, good.size() / 2), Status::Invalid},
      {"checksum differs", edited("\r\n12722\r\n", "\r\n12721\r\n"), Status::ChecksumMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    ValueTexts = {"KEPT"};
    DefaultTableValid = 1;  // the table of the controller connected before
    EXPECT_EQ(LoadCache(WriteFile("x.tmp", c.bytes)).status, c.expected);
    // Every failed load, a checksum mismatch included, leaves the cache invalid and drops the
    // default table that was valid before.
    EXPECT_EQ(CacheValid, 0);
    EXPECT_EQ(DefaultTableValid.load(), 0);
    // A checksum mismatch is found only after the rows are parsed, so the records and value texts
    // are taken over even though the cache is not valid.
    if (c.expected == Status::ChecksumMismatch) {
      EXPECT_EQ(CachedCount, 2u);
      EXPECT_EQ(ValueTexts, (std::vector<std::string>{"FAST"}));
    } else {
      // Every other failure takes over nothing: the value texts keep what was there and no default
      // words are loaded.
      EXPECT_EQ(CachedCount, 0u);
      EXPECT_EQ(ValueTexts, (std::vector<std::string>{"KEPT"}));
      EXPECT_EQ(CacheHasDefaults, 0);
      EXPECT_TRUE(DefaultTableSnapshot().Words.empty());
    }
  }
  // A file that does not exist gets its own status.
  EXPECT_EQ(LoadCache(dir_ / "cache" / "absent.tmp").status, Status::Missing);
  // Seeded mutations: every outcome is whole.
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    std::string mutated = good;
    const std::size_t at = random() % mutated.size();
    // One byte is replaced by one of the seven characters in the string: digits, a separator, a
    // letter, a row end or a minus sign.
    mutated[at] = "0;x\n9-A"[random() % 7];
    Reset();
    const CacheFileContent content = LoadCache(WriteFile("m.tmp", mutated));
    // Whatever the status, the record count must equal exactly the records returned, or be zero. A
    // partly loaded cache is never accepted.
    if (content.status == Status::Valid || content.status == Status::ChecksumMismatch) {
      EXPECT_EQ(CachedCount, content.records.size());
    } else {
      EXPECT_EQ(CachedCount, 0u);
    }
  }
}

}  // namespace description_cache_test
