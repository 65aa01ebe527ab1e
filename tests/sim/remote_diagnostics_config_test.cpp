// The [remote_diagnostics] section of a controller description file, written
// by hand.

#include <gtest/gtest.h>

#include "sim/controller_config.h"
#include "tests/sim/controller_file_fixture.h"

namespace {

class RemoteDiagnosticsFile : public test::ControllerFileFixture {
 protected:
  bool Load(const std::string& section, sim::ControllerConfig& out, std::string* error) {
    const auto path = Write(
        "[controller]\nname = R\nnode = 3\n[remote]\nonly = yes\n"
        "[remote_diagnostics]\n" +
            section,
        "remote.ini");
    return sim::LoadControllerFile(path, out, error);
  }
};

TEST_F(RemoteDiagnosticsFile, EveryKey) {
  sim::ControllerConfig c;
  std::string error;
  // The second item names no bytes= option, yet it reads back 2 bytes below, while the first sets
  // bytes=1 and step=1 itself.
  ASSERT_TRUE(Load("item = 5 0x20 0 256 25 bytes=1 step=1\n"
                   "item = 200 0x53 0 500 0x1234 object=0x40 name=BRAKE PRESSURE\n"
                   "entry = 42 3 -10 1234\n"
                   "entry = 0 0 0 0\n"
                   "ram = 0x4002 0x2222\n"
                   "ram = 0x4004 7\n"
                   "eeprom = 0x0010 0x1234\n"
                   "accelerator = 6 200 20 180 15\n"
                   "acquired = 190 25 170 30\n"
                   "motor = 42 5\n"
                   "default_table = 0x4000 4 2 4 4 4\n",
                   c, &error))
      << error;
  ASSERT_TRUE(c.remoteDiagnostics);
  const sim::RemoteDiagnosticsSim& d = *c.remoteDiagnostics;
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].code, 5);
  EXPECT_EQ(d.items[0].itemClass, 0x20);
  EXPECT_EQ(d.items[0].scale, 256);
  EXPECT_EQ(d.items[0].value, 25u);
  EXPECT_EQ(d.items[0].bytes, 1);
  EXPECT_EQ(d.items[0].step, 1u);
  // An item without object= leaves the optional object empty.
  EXPECT_FALSE(d.items[0].object);
  EXPECT_EQ(d.items[1].object, 0x40);
  EXPECT_EQ(d.items[1].name, "BRAKE PRESSURE");
  EXPECT_EQ(d.items[1].bytes, 2);
  ASSERT_EQ(d.logbook.size(), 2u);
  EXPECT_EQ(d.logbook[0].temperature, -10);
  EXPECT_EQ(d.logbook[0].hour, 1234);
  // RamAt returns the value a ram row set; any other address, such as 0x4006, returns the address
  // XOR 0x5A5A.
  EXPECT_EQ(d.RamAt(0x4002), 0x2222);
  EXPECT_EQ(d.RamAt(0x4004), 7);
  EXPECT_EQ(d.RamAt(0x4006), 0x4006 ^ 0x5A5A);
  EXPECT_EQ(d.EepromAt(0x0010), 0x1234);
  // EepromAt returns 0xFFFF for an address no eeprom row set.
  EXPECT_EQ(d.EepromAt(0x0012), 0xFFFF);
  EXPECT_EQ(d.acceleratorType, 6);
  EXPECT_EQ(d.accelerator, (std::array<std::uint8_t, 4>{200, 20, 180, 15}));
  EXPECT_EQ(d.acquired, (std::array<std::uint8_t, 4>{190, 25, 170, 30}));
  EXPECT_EQ(d.motorValue, 42);
  EXPECT_EQ(d.motorSteps, 5u);
  // default_table takes exactly six numbers, and they are kept in order.
  EXPECT_EQ(d.defaultTable, (std::array<std::uint32_t, 6>{0x4000, 4, 2, 4, 4, 4}));
}

TEST_F(RemoteDiagnosticsFile, BadRowsAreNamedWithTheirLine) {
  const char* rows[] = {
      "item = 300 0 0 1 0\n",          // code past a byte
      "item = 5 0 0 1\n",              // no value
      "item = 5 0 0 1 0 bytes=5\n",    // bytes 1-4
      "item = 5 0 0 1 0 colour=2\n",   // unknown option
      "entry = 1 2 200 4\n",           // temperature past 127
      "entry = 1 2 3\n",               // hour missing
      "ram = 0x10000 1\n",             // address past 16 bits
      "accelerator = 6 1 2 3\n",       // a limit missing
      "motor = 1 5000\n",              // too many steps
      "default_table = 1 2 3\n",       // three of six
      "colour = blue\n",
  };
  for (const char* row : rows) {
    sim::ControllerConfig c;
    std::string error;
    EXPECT_FALSE(Load(row, c, &error)) << row;
    EXPECT_NE(error.find(":7:"), std::string::npos) << row << " " << error;
  }
  std::string fiftyOne;
  // Fifty-one valid entry rows, one past the logbook limit of 50, so only the count can fail.
  for (int i = 0; i < 51; ++i) fiftyOne += "entry = 1 1 1 1\n";
  sim::ControllerConfig c;
  std::string error;
  EXPECT_FALSE(Load(fiftyOne, c, &error));
  EXPECT_NE(error.find("at most 50"), std::string::npos) << error;
}

}  // namespace
