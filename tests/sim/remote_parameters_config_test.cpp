// The [remote_parameters] section of a controller file: what it holds and the
// faults named with their line. The files are written by hand in the test.

#include <gtest/gtest.h>

#include "sim/controller_config.h"
#include "tests/sim/controller_file_fixture.h"

namespace {

class RemoteParametersFile : public test::ControllerFileFixture {
 protected:
  std::filesystem::path WriteSection(const std::string& rows) {
    return Write("[remote]\nonly = yes\n[remote_parameters]\n" + rows);
  }
};

TEST_F(RemoteParametersFile, RowsKeepTheirMenuOrder) {
  // Rows are given out of menu order: menu 1, then menu 0, then menu 1.
  const auto path = WriteSection(
      "count = none\n"
      "announce.131 = 4\n"
      "param = menu=1 code=12 kind=2 class=0x55 unit=3 scale=510 value=7 marker=0x55\n"
      "param = menu=0 code=200 kind=4 max=2 min=1 value=1 texts=60/61/70 name=\"PUMP SPEED\" refuse_file=yes\n"
      "param = menu=1 code=13 value=9 stored=8\n");
  sim::ControllerConfig config;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(path, config, &error)) << error;
  ASSERT_TRUE(config.remoteParameters);
  const sim::RemoteParameterSim& t = *config.remoteParameters;
  EXPECT_TRUE(t.countNotGiven);
  EXPECT_EQ(t.announced.at(131), 4);
  // Menu gives the positions in params of that menu's rows, in file order: rows 0 and 2 for menu
  // 1.
  EXPECT_EQ(t.Menu(1), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(t.params[0].scale, 510);
  // value=7 sets stored when no stored= is given. The third row gives both, and stored=8 is what
  // is kept.
  EXPECT_EQ(t.params[0].stored, 7);
  EXPECT_EQ(t.params[0].marker, 0x55);
  EXPECT_EQ(t.params[1].name, "PUMP SPEED");
  EXPECT_EQ(t.params[1].textCodes, (std::vector<std::uint8_t>{60, 61, 70}));
  EXPECT_EQ(t.params[1].maximum, 2);
  EXPECT_EQ(t.params[1].minimum, 1);
  EXPECT_TRUE(t.params[1].refuseFile);
  EXPECT_EQ(t.params[2].stored, 8);
}

// The cases mark the limits checked: menus 0-3, 131 and 129 only; 300 is out of range for a row
// with no kind; values must lie between min and max; code 255 is refused; an unclosed quote fails
// the key=value split; announce takes only a menu number.
TEST_F(RemoteParametersFile, FaultsNameTheirLine) {
  struct Case {
    std::string row, fault;
  } cases[] = {
      {"param = code=12\n", "param needs menu="},
      {"param = menu=4\n", "menu is 0, 1, 2, 3, 131 or 129"},
      {"param = menu=0 value=300\n", "value '300' is not a number in range"},
      {"param = menu=0 colour=red\n", "unknown param key colour"},
      {"param = menu=0 marker=0x44\n", "marker is 0x55, 0x66 or 0x77"},
      {"param = menu=0 max=2 value=3\n", "value above max"},
      {"param = menu=0 min=2 value=1\n", "value below min"},
      {"param = menu=0 code=255\n", "code 255 means no parameter"},
      {"param = menu=0 name=\"UNENDED\n", "param is key=value pairs"},
      {"param = menu=0 texts=60//61\n", "texts is codes separated by /"},
      {"count = 255\n", "count is a number 1-254 or none"},
      {"announce.7 = 3\n", "announce.MENU = HIGHEST ROW"},
      {"turbo = yes\n", "unknown key turbo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const auto path = WriteSection(c.row);
    sim::ControllerConfig config;
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(path, config, &error));
    EXPECT_EQ(error, path.string() + ":4: " + c.fault);
  }
}

}  // namespace
