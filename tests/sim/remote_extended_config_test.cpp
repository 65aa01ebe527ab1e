// The [remote_extended] section of a controller file, written by hand.

#include <gtest/gtest.h>

#include "sim/controller_config.h"
#include "tests/sim/controller_file_fixture.h"

namespace remote_extended_config_test {

class RemoteExtendedSection : public test::ControllerFileFixture {};

TEST_F(RemoteExtendedSection, DescriptionsAndAnAlarmTable) {
  // Lines end in CR LF here, and the file must still load. Param rows read as index, max, min,
  // flags, default, then any value codes: 0x3031 500 10 2 300 gives max 500, min 10, default 300
  // and no codes.
  const auto path = Write(
      "[remote_extended]\r\n"
      "param.0.0 = 0x3000 3 0 1 2 10 20 30 40\r\n"
      "param.4.131 = 0x3031 500 10 2 300\r\n"
      "alarm_table = newer\r\n"
      "alarm_count = 7\r\n"
      "alarm.0 = 5 0x1234 7 0 0x0D\r\n"
      "alarm.1 = 376 0x2310 1 0 5 TOO HOT TO WORK\r\n");
  sim::ControllerConfig c;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(path, c, &error)) << error;
  ASSERT_TRUE(c.remoteExtended);
  const sim::RemoteExtendedSim& ext = *c.remoteExtended;
  ASSERT_EQ(ext.descriptions.size(), 2u);
  // Descriptions are keyed by the row and menu numbers of param.ROW.MENU, so param.4.131 is found
  // under {4, 131}.
  const auto& level = ext.descriptions.at({0, 0});
  EXPECT_EQ(level.objectIndex, 0x3000);
  EXPECT_EQ(level.max, 3);
  EXPECT_EQ(level.flags, 1);
  EXPECT_EQ(level.defaultValue, 2);
  EXPECT_EQ(level.valueCodes, (std::vector<std::uint8_t>{10, 20, 30, 40}));
  const auto& wide = ext.descriptions.at({4, 131});
  EXPECT_EQ(wide.max, 500);
  EXPECT_EQ(wide.min, 10);
  EXPECT_EQ(wide.defaultValue, 300);
  EXPECT_TRUE(wide.valueCodes.empty());
  EXPECT_EQ(ext.table, sim::RemoteExtendedSim::Table::Newer);
  // The count is kept as written: 7, although only two alarm rows follow.
  EXPECT_EQ(ext.announcedCount, 7);
  ASSERT_EQ(ext.alarms.size(), 2u);
  // As checked here, the first alarm field is the maker code, the second the open code and the
  // fifth the flags. Any words after the five numbers form the text, spaces included.
  EXPECT_EQ(ext.alarms[0].openCode, 0x1234);
  EXPECT_EQ(ext.alarms[0].flags, 0x0D);
  EXPECT_EQ(ext.alarms[1].makerCode, 376);
  EXPECT_EQ(ext.alarms[1].text, "TOO HOT TO WORK");
  EXPECT_FALSE(ext.notServed);
}

TEST_F(RemoteExtendedSection, FaultsNameTheLine) {
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {"param.0 = 1 2 3 0 4\n", "2: param.ROW.MENU"},
      {"param.0.256 = 1 2 3 0 4\n", "2: param.ROW.MENU"},
      {"param.0.0 = 1 2 3 4 5\n", "2: param.ROW.MENU = INDEX"},
      {"param.0.0 = 1 0x10000 3 0 4\n", "2: param.ROW.MENU = INDEX"},
      {"param.0.0 = 1 2 3 1 4 256\n", "2: value codes are 0-255"},
      {"alarm.1 = 1 2 3 4 5\n", "2: alarm.N: entries go 0, 1, 2"},
      {"alarm.0 = 1 2 3 4\n", "2: alarm.N = MAKER"},
      {"alarm.0 = 101 2 3 4 5 EIGHTEEN CHARS!!!!\n", "2: an alarm text has at most 17 characters"},
      {"alarm_table = oldest\n", "2: alarm_table is none, older or newer"},
      {"alarm_count = 65536\n", "2: alarm_count is 0-65535"},
      {"not_served = maybe\n", "2: not_served is yes or no"},
      {"colour = red\n", "2: unknown key colour"},
      {"alarm_table = older\nalarm.0 = 300 1 2 3 4\n", "1: older tables have maker codes 0-255"},
      {"alarm_table = newer\nalarm.0 = 0xFFFF 1 2 3 4\n", "1: a maker code equals the table's end value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto path = Write("[remote_extended]\n" + c.text);
    sim::ControllerConfig config;
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(path, config, &error));
    // rfind at position 0 checks only that the error begins with the path, a colon and the
    // expected text. So the first two cases match any message that starts with param.ROW.MENU.
    EXPECT_EQ(error.rfind(path.string() + ":" + c.fault, 0), 0u) << error;
  }
}

}  // namespace remote_extended_config_test
