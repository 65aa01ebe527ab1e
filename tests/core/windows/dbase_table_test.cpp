/*
 * Tests dbase::Table in three ways. Tables written by test::WriteDbf in both memo layouts must
 * read back field by field. Damaged byte copies of such tables must throw dbase::Error and leave
 * the table inactive. The table shipped in data/ must match the sample it is written from.
 */
#include "core/windows/dbase_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/core/windows/dbase_writer.h"
#include "tests/support/work_dir.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A missing file yields an empty vector, because the istreambuf_iterator over a failed stream is
// at its end at once.
Bytes Load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void Store(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Four records, one of them deleted. "LONG  " carries trailing spaces, which the reader must
// strip, since the test expects "LONG". Record 3 has an empty memo.
test::DbfTable SmallTable(bool dbase4) {
  test::DbfTable t;
  t.dbase4Memo = dbase4;
  t.fields = {{"SORT_ORD", 'N', 4}, {"ITEM_NAME", 'C', 25}, {"ITEM_DESC", 'M', 10}};
  t.records = {
      {{"1", "FIRST", "Line one\r\nLine two"}},
      {{"2", "GONE", "deleted memo"}, true},
      {{"3", "NO MEMO", ""}},
      // A memo longer than one block, with a byte above 0x7F.
      {{"14", "LONG  ", std::string(1300, 'x') + "\xE9nd"}},
  };
  return t;
}

class DbaseTable : public ::testing::TestWithParam<bool> {};

TEST_P(DbaseTable, ReadsFieldsRecordsAndMemos) {
  test::WorkDir dir(false);
  test::WriteDbf(dir.Path(), "MV_TAB", SmallTable(GetParam()));

  dbase::Table table;
  table.Open(dir.Path(), "mv_tab");  // the name is matched without regard to case
  ASSERT_TRUE(table.Active());
  ASSERT_EQ(table.Fields().size(), 3u);
  EXPECT_EQ(table.Fields()[1].name, "ITEM_NAME");
  EXPECT_EQ(table.Fields()[1].length, 25);
  EXPECT_EQ(table.Fields()[2].type, 'M');
  // Three records, not four, because the one flagged as deleted is not counted.
  EXPECT_EQ(table.RecordCount(), 3u);  // the deleted record is skipped

  struct Row {
    const char* order;
    const char* name;
    std::string memo;
  };
  const Row rows[] = {{"1", "FIRST", "Line one\r\nLine two"},
                      {"3", "NO MEMO", ""},
                      {"14", "LONG", std::string(1300, 'x') + "\xE9nd"}};
  table.First();
  for (const Row& row : rows) {
    ASSERT_FALSE(table.Eof());
    EXPECT_EQ(table.Value("sort_ord"), row.order);
    EXPECT_EQ(table.Value("ITEM_NAME"), row.name);
    EXPECT_EQ(table.Memo("ITEM_DESC"), row.memo);
    table.Next();
  }
  EXPECT_TRUE(table.Eof());
  // Reading past the last record throws, as do an unknown field name and Memo on a field that is
  // not a memo.
  EXPECT_THROW(table.Value("ITEM_NAME"), dbase::Error);
  table.First();
  EXPECT_EQ(table.Value("ITEM_NAME"), "FIRST");
  EXPECT_THROW(table.Value("NO_SUCH"), dbase::Error);
  EXPECT_THROW(table.Memo("ITEM_NAME"), dbase::Error);
}

// Each instance is named after its memo layout: false runs as DbaseIII, true as DbaseIV.
INSTANTIATE_TEST_SUITE_P(MemoLayouts, DbaseTable, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DbaseIV" : "DbaseIII"; });

// Each case damages a good table in one way; every one must be refused and
// leave the table closed.
TEST(DbaseTableDamage, DamagedTablesAreRefused) {
  // Offsets follow the dBase layout. The header takes 32 bytes and the three field descriptors 96,
  // so byte 128 ends the field list and byte 129 is the first record's deletion flag. The memo
  // field starts at 129 + 1 + 4 + 25 = 159.
  struct Case {
    const char* what;
    bool dbase4;
    std::function<void(Bytes& dbf, Bytes& dbt)> damage;
  };
  const Case cases[] = {
      {"truncated records", false, [](Bytes& dbf, Bytes&) { dbf.resize(dbf.size() - 30); }},
      {"header only", false, [](Bytes& dbf, Bytes&) { dbf.resize(20); }},
      {"not a dBase III table", false, [](Bytes& dbf, Bytes&) { dbf[0] = 0x02; }},
      {"record count far too large", false,
       [](Bytes& dbf, Bytes&) { dbf[4] = dbf[5] = dbf[6] = 0xFF, dbf[7] = 0x7F; }},
      {"header length past the end", false, [](Bytes& dbf, Bytes&) { dbf[8] = 0xFF, dbf[9] = 0xFF; }},
      {"record length not matching the fields", false, [](Bytes& dbf, Bytes&) { dbf[10] += 1; }},
      {"no end of the field list", false, [](Bytes& dbf, Bytes&) { dbf[32 + 3 * 32] = 'X'; }},
      {"bad deletion flag", false, [](Bytes& dbf, Bytes&) { dbf[32 + 3 * 32 + 1] = 'Q'; }},
      {"memo reference past the memo file", false,
       [](Bytes& dbf, Bytes&) {
         // Ten '9' digits make the block number point far past the end of the memo file.
         const std::size_t memo = 32 + 3 * 32 + 1 + 1 + 4 + 25;  // first record's memo field
         for (int i = 0; i < 10; ++i) dbf[memo + i] = '9';
       }},
      {"memo reference not a number", false,
       [](Bytes& dbf, Bytes&) { dbf[32 + 3 * 32 + 1 + 1 + 4 + 25 + 9] = 'A'; }},
      {"memo file missing", false, [](Bytes&, Bytes& dbt) { dbt.clear(); }},
      {"dBase IV memo length past the end", true,
       [](Bytes&, Bytes& dbt) { dbt[512 + 4] = 0xFF, dbt[512 + 5] = 0xFF, dbt[512 + 6] = 0xFF; }},
      {"dBase IV memo length below its header", true, [](Bytes&, Bytes& dbt) { dbt[512 + 4] = 2; }},
  };
  // Every case starts from a fresh table in its own work directory, so the damage of one case
  // cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WorkDir dir(false);
    test::WriteDbf(dir.Path(), "t", SmallTable(c.dbase4));
    Bytes dbf = Load(dir / "t.dbf");
    Bytes dbt = Load(dir / "t.dbt");
    c.damage(dbf, dbt);
    Store(dir / "t.dbf", dbf);
    // An empty memo buffer stands for a deleted memo file, not for an empty one.
    if (dbt.empty())
      fs::remove(dir / "t.dbt");
    else
      Store(dir / "t.dbt", dbt);

    dbase::Table table;
    // Open must throw and must also leave the table inactive afterwards.
    EXPECT_THROW(table.Open(dir.Path(), "t"), dbase::Error);
    EXPECT_FALSE(table.Active());
  }
}

TEST(DbaseTableDamage, MissingTableIsRefused) {
  test::WorkDir dir(false);
  dbase::Table table;
  EXPECT_THROW(table.Open(dir.Path(), "mv_tab"), dbase::Error);
  EXPECT_FALSE(table.Active());
}

// The table shipped in data/ is the one the writer makes from the sample.
TEST(SampleAlarmTable, DataHoldsTheSample) {
  // Record order and field values must match the sample exactly, and ITEM_NAME keeps its
  // 25-character width.
  dbase::Table table;
  table.Open(test::DataDir(), "mv_tab");
  const test::DbfTable sample = test::SampleAlarmTable();
  ASSERT_EQ(table.RecordCount(), sample.records.size());
  EXPECT_EQ(table.FindField("ITEM_NAME")->length, 25);
  table.First();
  for (const auto& record : sample.records) {
    EXPECT_EQ(table.Value("SORT_ORD"), record.values[0]);
    EXPECT_EQ(table.Value("ITEM_NAME"), record.values[1]);
    EXPECT_EQ(table.Memo("ITEM_DESC"), record.values[2]);
    table.Next();
  }
}

// Run with --gtest_also_run_disabled_tests to write the sample into data/.
TEST(SampleAlarmTable, DISABLED_WriteIntoData) { test::WriteDbf(test::DataDir(), "mv_tab", test::SampleAlarmTable()); }

}  // namespace
