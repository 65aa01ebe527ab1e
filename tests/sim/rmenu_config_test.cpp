/*
 * Checks ReadRMenuSection, which reads [rmenu] rows, each a key, a value and a line number, into
 * an RMenuSim. It returns an empty string on success, or a reason along with the line of the row
 * at fault through the pointer. A service row gives an object number, then KEY=VALUE fields, with
 * quoted values for texts. The second test feeds one bad row set per case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/rmenu_config.h"

namespace {

TEST(RMenuConfig, ReadsServicesAndSwitches) {
  const std::vector<sim::ConfigRow> rows = {
      {"service", R"(0x5F01 name="THROTTLE CAL" title="Throttle" line1="Pedal min" line2="V:" keys=0x05 value=-3)", 2},
      {"service", "0x5F02", 3},
      {"count", "300", 4},
      {"abort", "0x5F02", 5},
      {"silent", "no", 6},
      {"lose_after_list", "yes", 7},
      {"double_count", "yes", 8},
  };
  sim::RMenuSim menu;
  int line = 0;
  ASSERT_EQ(sim::ReadRMenuSection(rows, menu, &line), "");
  ASSERT_EQ(menu.services.size(), 2u);
  EXPECT_EQ(menu.services[0].object, 0x5F01);
  EXPECT_EQ(menu.services[0].name, "THROTTLE CAL");
  EXPECT_EQ(menu.services[0].line2, "V:");
  EXPECT_EQ(menu.services[0].keys, 0x05);
  EXPECT_EQ(menu.services[0].value, -3);
  // The second service names no keys and gets 0x3F, all of bits 0-5.
  EXPECT_EQ(menu.services[1].keys, 0x3F);
  EXPECT_EQ(menu.count, 300);
  EXPECT_EQ(menu.abortObject, 0x5F02);
  EXPECT_FALSE(menu.silent);
  EXPECT_TRUE(menu.loseAfterList);
  EXPECT_TRUE(menu.doubleCount);
}

TEST(RMenuConfig, RefusesBadRowsNamingTheLine) {
  struct Case {
    std::vector<sim::ConfigRow> rows;
    const char* reason;
  };
  const Case cases[] = {
      {{{"service", "0x5FE0", 3}}, "service: expected the service's object (not 0 or 0x5FE0)"},
      {{{"service", "0", 3}}, "service: expected the service's object (not 0 or 0x5FE0)"},
      {{{"service", "0x5F01 keys=0x40", 3}}, "service: keys: expected a mask of bits 0-5"},
      {{{"service", "0x5F01 colour=red", 3}}, "service: unknown field \"colour\" of a service"},
      {{{"service", "0x5F01 name", 3}}, "service: expected KEY=VALUE, got \"name\""},
      {{{"service", "0x5F01", 2}, {"service", "0x5F01", 3}}, "service: this object is listed already"},
      {{{"count", "70000", 3}}, "count: expected a number from 0 to 65535"},
      {{{"silent", "maybe", 3}}, "silent: expected yes or no"},
      {{{"silent", "yes", 2}, {"silent", "no", 3}}, "key \"silent\" appears twice in [rmenu]"},
      {{{"colour", "red", 3}}, "unknown key \"colour\" in [rmenu]"},
  };
  for (const Case& c : cases) {
    sim::RMenuSim menu;
    int line = 0;
    EXPECT_EQ(sim::ReadRMenuSection(c.rows, menu, &line), c.reason);
    EXPECT_EQ(line, 3) << c.reason;
  }
}

}  // namespace
