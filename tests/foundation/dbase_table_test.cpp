// The dBase reader against tables written by hand from the format: a dBase
// III table (".dbf") with its memo file (".dbt") in the dBase III layout
// (512-byte blocks ending at 0x1A 0x1A) and in the dBase IV layout (block
// size in the header, each memo behind FF FF 08 00 and its length).

#include "foundation/dbase_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/work_dir.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void Store(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Put(Bytes& b, std::initializer_list<int> bytes) {
  for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
}
// Text, then `fill` up to `width` bytes.
void Put(Bytes& b, std::string_view text, std::size_t width, char fill) {
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c));
  for (std::size_t i = text.size(); i < width; ++i) b.push_back(static_cast<std::uint8_t>(fill));
}
void PadTo(Bytes& b, std::size_t multiple) {
  while (b.size() % multiple != 0) b.push_back(0);
}

const std::string kLongMemo = std::string(600, 'x') + "\xE9nd";

// The table: SORT_ORD N(4), ITEM_NAME C(10), ITEM_DESC M(10); four records,
// the second deleted, the third without a memo. Header 32 + 3 * 32 + 1 = 129
// bytes, records 1 + 4 + 10 + 10 = 25 bytes.
Bytes TableFile(bool dbase4) {
  Bytes b;
  Put(b, {dbase4 ? 0x8B : 0x83, 126, 12, 14});  // version (with memo), last update 2026-12-14
  Put(b, {4, 0, 0, 0});                         // records
  Put(b, {129, 0});                             // header length
  Put(b, {25, 0});                              // record length
  Put(b, "", 20, '\0');
  for (const auto& [name, type, length] : {std::tuple{"SORT_ORD", 'N', 4}, std::tuple{"ITEM_NAME", 'C', 10},
                                           std::tuple{"ITEM_DESC", 'M', 10}}) {
    Put(b, name, 11, '\0');
    Put(b, {type, 0, 0, 0, 0, length, 0});
    Put(b, "", 14, '\0');
  }
  Put(b, {0x0D});
  Put(b, " " "   1" "FIRST     " "         1", 25, ' ');
  Put(b, "*" "   2" "GONE      " "         2", 25, ' ');
  Put(b, " " "   3" "NO MEMO   " "          ", 25, ' ');
  Put(b, " " "  14" "LONG      " "         3", 25, ' ');
  Put(b, {0x1A});
  return b;
}

// dBase III memos: block 0 holds the next free block; memo 3 spans two blocks.
Bytes Dbase3Memos() {
  Bytes b;
  Put(b, {5, 0, 0, 0});
  PadTo(b, 512);
  Put(b, "Line one\r\nLine two\x1A\x1A", 0, '\0');
  PadTo(b, 512);
  Put(b, "deleted memo\x1A\x1A", 0, '\0');
  PadTo(b, 512);
  Put(b, kLongMemo + "\x1A\x1A", 0, '\0');
  PadTo(b, 512);
  return b;
}

// dBase IV memos in 64-byte blocks: FF FF 08 00, the length with these eight
// bytes, the text.
Bytes Dbase4Memos() {
  Bytes b;
  Put(b, {13, 0, 0, 0});
  Put(b, "", 16, '\0');
  Put(b, {64, 0});  // block size
  PadTo(b, 64);
  Put(b, {0xFF, 0xFF, 0x08, 0x00, 18 + 8, 0, 0, 0});
  Put(b, "Line one\r\nLine two", 0, '\0');
  PadTo(b, 64);
  Put(b, {0xFF, 0xFF, 0x08, 0x00, 12 + 8, 0, 0, 0});
  Put(b, "deleted memo", 0, '\0');
  PadTo(b, 64);
  Put(b, {0xFF, 0xFF, 0x08, 0x00, (603 + 8) & 0xFF, (603 + 8) >> 8, 0, 0});
  Put(b, kLongMemo, 0, '\0');
  PadTo(b, 64);
  return b;
}

class DbaseTable : public ::testing::TestWithParam<bool> {};

TEST_P(DbaseTable, ReadsFieldsRecordsAndMemos) {
  const bool dbase4 = GetParam();
  test::WorkDir dir(false);
  Store(dir / "MV_TAB.DBF", TableFile(dbase4));
  Store(dir / "MV_TAB.DBT", dbase4 ? Dbase4Memos() : Dbase3Memos());

  dbase::Table table;
  table.Open(dir.Path(), "mv_tab");  // the name is matched without regard to case
  ASSERT_TRUE(table.Active());
  ASSERT_EQ(table.Fields().size(), 3u);
  EXPECT_EQ(table.Fields()[1].name, "ITEM_NAME");
  EXPECT_EQ(table.Fields()[1].length, 10);
  EXPECT_EQ(table.Fields()[1].offset, 4u);
  EXPECT_EQ(table.Fields()[2].type, 'M');
  EXPECT_EQ(table.RecordCount(), 3u);  // the deleted record is skipped

  struct Row {
    const char* order;
    const char* name;
    std::string memo;
  };
  const Row rows[] = {{"1", "FIRST", "Line one\r\nLine two"}, {"3", "NO MEMO", ""}, {"14", "LONG", kLongMemo}};
  table.First();
  for (const Row& row : rows) {
    ASSERT_FALSE(table.Eof());
    EXPECT_EQ(table.Value("sort_ord"), row.order);
    EXPECT_EQ(table.Value("ITEM_NAME"), row.name);
    EXPECT_EQ(table.Memo("ITEM_DESC"), row.memo);
    table.Next();
  }
  EXPECT_TRUE(table.Eof());
  EXPECT_THROW(table.Value("ITEM_NAME"), dbase::Error);
  table.First();
  EXPECT_EQ(table.Value("ITEM_NAME"), "FIRST");
  EXPECT_THROW(table.Value("NO_SUCH"), dbase::Error);
  EXPECT_THROW(table.Memo("ITEM_NAME"), dbase::Error);
}

INSTANTIATE_TEST_SUITE_P(MemoLayouts, DbaseTable, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DbaseIV" : "DbaseIII"; });

TEST(DbaseTableFile, TableWithoutMemoNeedsNoMemoFile) {
  Bytes b;
  Put(b, {0x03, 126, 12, 14, 1, 0, 0, 0, 65, 0, 6, 0});
  Put(b, "", 20, '\0');
  Put(b, "CODE", 11, '\0');
  Put(b, {'C', 0, 0, 0, 0, 5, 0});
  Put(b, "", 14, '\0');
  Put(b, {0x0D});
  Put(b, " AB12 ", 6, ' ');
  Put(b, {0x1A});
  test::WorkDir dir(false);
  Store(dir / "codes.dbf", b);
  dbase::Table table;
  table.Open(dir.Path(), "codes");
  ASSERT_EQ(table.RecordCount(), 1u);
  EXPECT_EQ(table.Value("CODE"), "AB12");
}

// Each case damages a good table in one way; every one must be refused and
// leave the table closed.
TEST(DbaseTableDamage, DamagedTablesAreRefused) {
  constexpr std::size_t kFirstRecord = 129;
  constexpr std::size_t kFirstMemoField = kFirstRecord + 1 + 4 + 10;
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
      {"no end of the field list", false, [](Bytes& dbf, Bytes&) { dbf[kFirstRecord - 1] = 'X'; }},
      {"field of length 0", false, [](Bytes& dbf, Bytes&) { dbf[32 + 16] = 0; }},
      {"bad deletion flag", false, [](Bytes& dbf, Bytes&) { dbf[kFirstRecord] = 'Q'; }},
      {"memo reference past the memo file", false,
       [](Bytes& dbf, Bytes&) {
         for (int i = 0; i < 10; ++i) dbf[kFirstMemoField + i] = '9';
       }},
      {"memo reference not a number", false, [](Bytes& dbf, Bytes&) { dbf[kFirstMemoField + 9] = 'A'; }},
      {"memo file missing", false, [](Bytes&, Bytes& dbt) { dbt.clear(); }},
      {"memo file shorter than its header", false, [](Bytes&, Bytes& dbt) { dbt.resize(100); }},
      {"dBase IV memo length past the end", true,
       [](Bytes&, Bytes& dbt) { dbt[64 + 4] = 0xFF, dbt[64 + 5] = 0xFF, dbt[64 + 6] = 0xFF; }},
      {"dBase IV memo length below its header", true, [](Bytes&, Bytes& dbt) { dbt[64 + 4] = 2; }},
      {"dBase IV block size too small", true, [](Bytes&, Bytes& dbt) { dbt[20] = 16; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WorkDir dir(false);
    Bytes dbf = TableFile(c.dbase4);
    Bytes dbt = c.dbase4 ? Dbase4Memos() : Dbase3Memos();
    c.damage(dbf, dbt);
    Store(dir / "t.dbf", dbf);
    if (!dbt.empty()) Store(dir / "t.dbt", dbt);

    dbase::Table table;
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

// The alarm descriptions shipped in data/.
TEST(SampleAlarmTable, DataHoldsTheAlarmDescriptions) {
  dbase::Table table;
  table.Open(test::DataDir(), "mv_tab");
  ASSERT_EQ(table.RecordCount(), 9u);
  EXPECT_EQ(table.FindField("ITEM_NAME")->length, 25);
  table.First();
  EXPECT_EQ(table.Value("SORT_ORD"), "1");
  EXPECT_EQ(table.Value("ITEM_NAME"), "NO ALARM");
  EXPECT_EQ(table.Memo("ITEM_DESC"), "No alarm is present.\r\nThe controller works normally.");
  for (int i = 0; i < 5; ++i) table.Next();
  EXPECT_EQ(table.Value("SORT_ORD"), "6");
  EXPECT_EQ(table.Value("ITEM_NAME"), "HIGH TEMPERATURE");
  EXPECT_EQ(table.Memo("ITEM_DESC").rfind("The power stage is hotter than 85 \xB0" "C.\r\n", 0), 0u);
}

}  // namespace
