// The simulated controller's objects for the PC's diagnostics, PDO and tuning
// windows: the description-file sections, the new fault switches and the TPDO
// objects' CiA 301 write rules, driven by frames written by hand.

#include <gtest/gtest.h>

#include <fstream>

#include "sim/controller_config.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/work_dir.h"

namespace {

using simtest::Abort;
using simtest::Bytes;
using simtest::SimBench;

class WindowSections : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    const auto path = dir_ / "controller.ini";
    std::ofstream(path, std::ios::binary) << "[controller]\nname = X\n" << text;
    return path;
  }
  test::WorkDir dir_{false};
};

// One row for each key form: a bare hidden flag and a quoted name, a four-number logbook row, the
// accelerator's state and four-number lists, RAM and EEPROM words by address, and a TPDO map
// mixing an INDEX.SUB:BITS entry with a ram:ADDRESS:BITS one.
TEST_F(WindowSections, EverySectionIsRead) {
  sim::ControllerConfig c;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(Write("[tester]\n"
                                            "item = 0x3250 code=5 class=0x20 scale=10 value=7 step=2 config=0x40\n"
                                            "item = 0x3251 code=95 hidden name=\"PUMP SPEED\"\n"
                                            "[logbook]\n"
                                            "entry = 120 3 -5 1234\n"
                                            "entry = 0 0 0 0\n"
                                            "[accelerator]\n"
                                            "state = 6\n"
                                            "limits = 10 200 12 190\n"
                                            "acquired = 20 180 25 170\n"
                                            "[memory]\n"
                                            "ram = 0x1234 0xAAAA\n"
                                            "eeprom = 0x0100 0x1111\n"
                                            "[tpdo]\n"
                                            "tpdo2 = cob=0x281 type=1 event=100 inhibit=5 highest=6 valid=yes "
                                            "map=0x3250.3:16,ram:0x1234:8\n"),
                                      c, &error))
      << error;
  const sim::WindowObjects& w = c.windowObjects;
  ASSERT_EQ(w.testerItems.size(), 2u);
  EXPECT_EQ(w.testerItems[0].index, 0x3250);
  EXPECT_EQ(w.testerItems[0].itemClass, 0x20);
  EXPECT_EQ(w.testerItems[0].scale, 10);
  EXPECT_EQ(w.testerItems[0].configuration, 0x40u);
  EXPECT_EQ(w.testerItems[1].name, "PUMP SPEED");
  EXPECT_TRUE(w.testerItems[1].hidden);
  ASSERT_EQ(w.logbook.size(), 2u);
  // Logbook numbers come as CODE REPETITIONS TEMPERATURE HOUR, so -5 is the third.
  EXPECT_EQ(w.logbook[0].temperature, -5);
  EXPECT_EQ(w.accelerator.state, 6);
  EXPECT_EQ(w.accelerator.acquired[3], 170);
  EXPECT_EQ(w.ram.at(0x1234), 0xAAAA);
  EXPECT_EQ(w.eeprom.at(0x0100), 0x1111);
  // tpdos is indexed from zero, so the tpdo2 row lands at index 1.
  const sim::TpdoConfig& t = w.tpdos[1];
  EXPECT_EQ(t.cobId, 0x281u);
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.highest, 6);
  ASSERT_EQ(t.mapping.size(), 2u);
  EXPECT_TRUE(t.mapping[1].ram);
  EXPECT_EQ(t.mapping[1].bits, 8);
}

// Refused values: a temperature of 200, an accelerator state other than unavailable, 6 or 3,
// highest=7 where 6 passes, a map of 32 + 40 = 72 bits, more than a CAN frame's 64, a tpdo5 key
// and a RAM address of 0x10000.
TEST_F(WindowSections, BadRowsAreNamedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[tester]\nitem = code=5\n", ":4: item: expected an object index"},
      {"[tester]\nitem = 0x3250 colour=red\n", ":4: item: unknown key \"colour\""},
      {"[logbook]\nentry = 1 2 200 4\n", ":4: entry: expected CODE REPETITIONS TEMPERATURE HOUR"},
      {"[accelerator]\nstate = 4\n", ":4: state: expected unavailable, 6 or 3"},
      {"[tpdo]\ntpdo1 = highest=7\n", ":4: tpdo1: bad value for highest"},
      {"[tpdo]\ntpdo1 = map=0x3250.3:32,0x3251.3:40\n", ":4: tpdo1: bad value for map"},
      {"[tpdo]\ntpdo5 = valid=yes\n", ":4: unknown key \"tpdo5\" in [tpdo]"},
      {"[memory]\nram = 0x10000 1\n", ":4: ram: expected ADDRESS VALUE"},
  };
  for (const Case& c : cases) {
    sim::ControllerConfig config;
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(Write(c.text), config, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// ParseFault adds each spec to the same FaultSwitches, so one object ends up with all five
// switches; busy takes INDEX.SUB:COUNT and matches only that sub-index.
TEST(WindowFaults, SpecsParse) {
  sim::FaultSwitches f;
  std::string error;
  for (const char* spec : {"busy=0x1A00.0:3", "refuse_vacc_save", "tpdo_stream=5", "mapping_count=65", "zero_counts"})
    ASSERT_TRUE(sim::ParseFault(spec, f, &error)) << spec << ": " << error;
  ASSERT_EQ(f.busy.size(), 1u);
  EXPECT_EQ(f.busy[0].count, 3);
  EXPECT_TRUE(f.busy[0].object.Matches(0x1A00, 0));
  EXPECT_FALSE(f.busy[0].object.Matches(0x1A00, 1));
  EXPECT_TRUE(f.refuseVaccSave);
  EXPECT_EQ(f.tpdoStreamMs, 5);
  EXPECT_EQ(f.mappingCount, 65);
  EXPECT_TRUE(f.zeroCounts);
  // Refused: busy without a count or without an object, a word where a number is due, a mapping
  // count of 300 where 65 passes, and a value given to the bare zero_counts switch.
  for (const char* bad : {"busy=0x1A00", "busy=3", "tpdo_stream=fast", "mapping_count=300", "zero_counts=maybe"})
    EXPECT_FALSE(sim::ParseFault(bad, f, &error)) << bad;
}

// One tester item at 0x3250 starting at 0x1234 and stepping by 1, one RAM word, and TPDO 1 mapping
// 16 bits of 0x3250 sub 3.
sim::ControllerConfig TpdoController() {
  sim::ControllerConfig c = simtest::TestController();
  sim::TesterItemConfig item;
  item.index = 0x3250;
  item.value = 0x1234;
  item.step = 1;
  c.windowObjects.testerItems = {item};
  c.windowObjects.ram = {{0x2000, 0xBEEF}};
  c.windowObjects.tpdos[0].mapping = {{false, 0x3250, 3, 16}};
  return c;
}

// CiA 301 SDO frames: 0x40 reads, 0x23 writes four bytes, 0x60 confirms a write, and values are
// little-endian in bytes 4 to 7.
TEST(SimTpdos, WriteRulesOfCia301) {
  SimBench bench({TpdoController()});
  // The COB-ID of TPDO 1 (node 1, CANopen addressing): 0x181, invalid.
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x18, 0x01}), (Bytes{0x43, 0x00, 0x18, 0x01, 0x81, 0x01, 0x00, 0x80}));
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x18, 0x04}), Abort(0x1800, 4, 0x06090011));
  // Reserved transmission type, RTR bit.
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x02, 245, 0, 0, 0}), Abort(0x1800, 2, 0x06090030));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x01, 0x81, 0x01, 0x00, 0x40}), Abort(0x1800, 1, 0x06090030));
  // Made valid: the identifier, the inhibit time and the mapping stay.
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x01, 0x81, 0x01, 0x00, 0x00})->at(0), 0x60);
  // While the PDO is valid, a different identifier, the inhibit time and the mapping count are all
  // refused.
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x01, 0x82, 0x01, 0x00, 0x00}), Abort(0x1800, 1, 0x06090030));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x03, 10, 0, 0, 0}), Abort(0x1800, 3, 0x06010000));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x00, 0, 0, 0, 0}), Abort(0x1A00, 0, 0x06010000));
  // Invalid again: entries only while sub 0 is 0; unmappable and too long refused.
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x01, 0x81, 0x01, 0x00, 0x80})->at(0), 0x60);
  // Entry bytes read as 0x32500310: object 0x3250, sub 3, 16 bits, refused because sub 0 still
  // holds the configured 1.
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x01, 0x10, 0x03, 0x50, 0x32}), Abort(0x1A00, 1, 0x06010000));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x00, 0, 0, 0, 0})->at(0), 0x60);
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x01, 0x10, 0x00, 0x99, 0x39}), Abort(0x1A00, 1, 0x06040041));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x01, 0x90, 0x00, 0x00, 0x20})->at(0), 0x60);  // RAM 0x2000, 16 bits
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x02, 0x30, 0x03, 0x50, 0x32})->at(0), 0x60);  // 48 bits
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x03, 0x08, 0x03, 0x50, 0x32})->at(0), 0x60);  // 8 bits: 72 in all
  // Three entries come to 16 + 48 + 8 = 72 bits, past the 64 a frame holds, so sub 0 = 3 is
  // refused and 65 is too high; two entries make exactly 64 bits and pass.
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x00, 3, 0, 0, 0}), Abort(0x1A00, 0, 0x06040042));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x00, 65, 0, 0, 0}), Abort(0x1A00, 0, 0x06090031));
  EXPECT_EQ(bench.Ask({0x23, 0x00, 0x1A, 0x00, 2, 0, 0, 0})->at(0), 0x60);
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x1A, 0x01}), (Bytes{0x43, 0x00, 0x1A, 0x01, 0x90, 0x00, 0x00, 0x20}));
}

// The event timer (sub 5) is set while the PDO is still invalid; once valid, frames on 0x181 carry
// the mapped 16 bits of 0x1234, little-endian.
TEST(SimTpdos, SentOnTheEventTimerAndOnSync) {
  SimBench bench({TpdoController()});
  // Event timer 20 ms, valid: frames of the mapped item's value.
  ASSERT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x05, 20, 0, 0, 0})->at(0), 0x60);
  ASSERT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x01, 0x81, 0x01, 0x00, 0x00})->at(0), 0x60);
  EXPECT_EQ(bench.Next(0x181), (Bytes{0x34, 0x12}));
  EXPECT_EQ(bench.Next(0x181), (Bytes{0x34, 0x12}));  // the value does not move for a TPDO
  // Every second SYNC: type 2.
  ASSERT_EQ(bench.Ask({0x23, 0x00, 0x18, 0x02, 2, 0, 0, 0})->at(0), 0x60);
  // Two SYNC frames on 0x080 make one transmission for type 2.
  bench.Send(0x080, {});
  bench.Send(0x080, {});
  EXPECT_TRUE(bench.Next(0x181).has_value());
}

// The fault makes the first two reads of 0x1A00 sub 0 abort with 0x08000022; the third gets the
// configured entry count 1 in a one-byte reply (0x4F).
TEST(SimTpdos, BusyRefusalsRunOut) {
  sim::ControllerConfig c = TpdoController();
  std::string error;
  ASSERT_TRUE(sim::ParseFault("busy=0x1A00.0:2", c.faults, &error)) << error;
  SimBench bench({c});
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x1A, 0x00}), Abort(0x1A00, 0, 0x08000022));
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x1A, 0x00}), Abort(0x1A00, 0, 0x08000022));
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x1A, 0x00}), (Bytes{0x4F, 0x00, 0x1A, 0x00, 1, 0, 0, 0}));
}

// 0x3211 gives the tester item count and its index; each SDO read of 0x3250 sub 3 moves the value
// by its step, 0x1234 then 0x1235. The logbook temperature reads as 0xFB, -5 as a signed byte.
TEST(SimDiagnosticObjects, TesterValuesMoveAndTheLogbookClears) {
  sim::ControllerConfig c = TpdoController();
  c.windowObjects.logbook = {{120, 3, -5, 1234}};
  SimBench bench({c});
  bench.Grant();
  EXPECT_EQ(bench.Ask({0x40, 0x11, 0x32, 0x00}), (Bytes{0x4F, 0x11, 0x32, 0x00, 1, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x11, 0x32, 0x01}), (Bytes{0x43, 0x11, 0x32, 0x01, 0x50, 0x32, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x50, 0x32, 0x03}), (Bytes{0x43, 0x50, 0x32, 0x03, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x50, 0x32, 0x03}), (Bytes{0x43, 0x50, 0x32, 0x03, 0x35, 0x12, 0, 0}));
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x22, 0x01, 1, 0, 0, 0})->at(0), 0x60);
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x22, 0x02}), (Bytes{0x43, 0x00, 0x22, 0x02, 0, 0, 120, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x22, 0x04}), (Bytes{0x4F, 0x00, 0x22, 0x04, 0xFB, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x22, 0x06, 0, 0, 0, 0})->at(0), 0x60);
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x22, 0x06}), (Bytes{0x4F, 0x00, 0x22, 0x06, 0, 0, 0, 0}));
}

}  // namespace
