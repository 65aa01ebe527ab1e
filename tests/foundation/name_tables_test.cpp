/*
 * Checks the fixed-width name tables. Every entry of the parameter, tester, value, device-type and
 * alarm tables must be exactly sixteen characters. Sample entries must hold their blank-padded
 * text. UnitSuffixes is checked on its own, because its entries have differing widths.
 */
#include "foundation/name_tables.h"

#include <gtest/gtest.h>

namespace {

// Works for any table that has size() and an index operator whose elements have size(). Each
// failure message names the table and the index, so a single wrong entry can be found among
// hundreds.
template <typename Table>
void ExpectSixteenWide(const Table& table, const char* name) {
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].size(), 16u) << name << " " << i;
}

TEST(NameTables, EveryNameIsSixteenCharacters) {
  ExpectSixteenWide(ParamNameTable, "ParamNameTable");
  ExpectSixteenWide(TesterNameTable, "TesterNameTable");
  ExpectSixteenWide(ValueNameTable, "ValueNameTable");
  ExpectSixteenWide(DeviceTypeNames, "DeviceTypeNames");
}

TEST(NameTables, SampleEntries) {
  EXPECT_EQ(ParamNameTable[0], " ACCELER. DELAY ");
  EXPECT_EQ(ParamNameTable[159], " ADJUSTMENT #01 ");
  EXPECT_EQ(TesterNameTable[90], "   STATUS  #1   ");
  EXPECT_EQ(ValueNameTable[54], "   OPTION #1    ");
  // Not every slot has a name; an unnamed slot still holds sixteen blanks, never an empty string.
  EXPECT_EQ(ValueNameTable[55], std::string(16, ' '));
  EXPECT_EQ(ValueNameTable[kUnknownValueName], " PARAM UNKNOWN  ");
  EXPECT_EQ(DeviceTypeNames[0], "        0       ");
  EXPECT_EQ(DeviceTypeNames[2], "    TRACTION    ");
  EXPECT_EQ(DeviceTypeNames[37], "       37       ");
  EXPECT_EQ(DeviceTypeNames[100], "      100       ");
  EXPECT_EQ(DeviceTypeNames[254], "      254       ");
}

TEST(NameTables, UnitSuffixes) {
  EXPECT_EQ(UnitSuffixes[4], " \xB0" "C");
  EXPECT_EQ(UnitSuffixes[5], " \xB0");
  EXPECT_EQ(UnitSuffixes[12], " %");
  // Suffixes are not padded to one width: slots 11 and 13 to 16 are four blanks, while slots 17 to
  // 19 are empty.
  for (int i : {11, 13, 14, 15, 16}) EXPECT_EQ(UnitSuffixes[static_cast<std::size_t>(i)], "    ") << i;
  for (int i : {17, 18, 19}) EXPECT_EQ(UnitSuffixes[static_cast<std::size_t>(i)], "") << i;
}

}  // namespace

namespace {

TEST(NameTables, AlarmNames) {
  ExpectSixteenWide(AlarmNameTable, "AlarmNameTable");
  EXPECT_EQ(AlarmNameTable[0], "      NONE      ");
  EXPECT_EQ(AlarmNameTable[1], "CAN'T READ EEP. ");
  EXPECT_EQ(AlarmNameTable[4], " KV STEER EEPROM");
  EXPECT_EQ(AlarmNameTable[13], "    EEPROM  KO  ");
  EXPECT_EQ(AlarmNameTable[49], "    I=0 EVER    ");
  EXPECT_EQ(AlarmNameTable[80], "   FORW + BACK  ");
  EXPECT_EQ(AlarmNameTable[99], " INPUT ERROR #1 ");
}

}  // namespace
