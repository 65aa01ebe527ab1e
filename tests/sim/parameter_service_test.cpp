// The simulated controller's parameters: the [parameters] section of a
// controller file, and the objects as the PC asks for them, frames written by
// hand and answers checked byte for byte.

#include <gtest/gtest.h>

#include <fstream>

#include "sim/controller_config.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/work_dir.h"

namespace {

using simtest::Abort;
using simtest::Bytes;
using simtest::SimBench;

// The dictionary has six parameters, 0x4001 to 0x4006, two menus and two value texts. Each row
// goes through ReadParameterKey, the same reader that takes the file's "param" key. Later tests
// rely on these values: 0x4001 has range 10 to 20, value 15, default 12 and scale 300; 0x4002 is a
// five-code enumeration; 0x4003 is a three-element table; 0x4004 has a 16-bit range; 0x4005 is not
// kept; 0x4006 is read-only.
sim::ParameterDictionary SmallDictionary() {
  sim::ParameterDictionary d;
  d.menus = {"DRIVE", "OPTIONS"};
  d.valueTexts = {"SLOW", "FAST"};
  for (const char* row : {
           "0x4001 menu=4 kind=2 name=\"ACCEL DELAY\" class=0x11 unit=3 scale=300 min=10 max=20 value=15 default=12",
           "0x4002 menu=8 kind=9 code=85 enum=60,61,66,70,1 value=1",
           "0x4003 menu=4 kind=7 name=TABLE table=5,6,7",
           "0x4004 menu=4 kind=8 min=100 max=3000 value=2000 default=1500 config=0x12345678",
           "0x4005 menu=8 kind=2 max=50 value=7 not_saved hidden no_file acquire=2",
           "0x4006 menu=8 kind=4 enum=2,3 value=0 read_only",
       }) {
    // An empty string means the row was taken; any other text is its fault.
    EXPECT_EQ(sim::ReadParameterKey("param", row, d), "") << row;
  }
  return d;
}

// Release and capabilities pick the family the service answers as: 104 with 0x0018 uses the 0x32xx
// menus and descriptor 0x3222, 104 with 0x0008 uses 0x60xx and 0x6022, and 103 with 0x0008 uses
// 0x6010.
sim::ControllerConfig WithParameters(std::uint16_t release, bool newFamily) {
  sim::ControllerConfig c = simtest::TestController();
  c.release = release;
  c.capabilities = newFamily ? 0x0018 : 0x0008;
  c.parameters = SmallDictionary();
  // The bench's handshake speaks the newer family; the older one goes without.
  c.accessRequired = newFamily;
  return c;
}

// The whole text of a segmented upload started by `request`.
std::optional<std::string> Upload(SimBench& bench, const Bytes& request) {
  // An 0x41 first answer opens a segmented upload, and its byte 4 gives the text length. Only that
  // one byte is read, so this helper handles texts of up to 255 characters.
  const auto first = bench.Ask(request);
  if (!first || first->at(0) != 0x41) return std::nullopt;
  std::string text;
  const std::size_t size = first->at(4);
  // The loop ends once the expected length has arrived; it does not look at the last-segment bit.
  while (text.size() < size) {
    const auto segment = bench.Ask({0x60, 0, 0, 0, 0, 0, 0, 0});
    if (!segment) return std::nullopt;
    // Bits 1 to 3 of a segment's first byte count the unused bytes of its seven. For example, 0x0D
    // gives (0x0D >> 1) & 7 = 6, so 7 - 6 = 1 byte of text.
    const std::size_t n = 7 - ((segment->at(0) >> 1) & 7);
    text.append(segment->begin() + 1, segment->begin() + 1 + static_cast<std::ptrdiff_t>(n));
  }
  return text;
}

TEST(SimParameterFile, SectionIsReadAndFaultsNameTheLine) {
  test::WorkDir dir{false};
  const auto path = dir.Path() / "c.ini";
  // The one "param" row gives the first parameter, and "generate = 3" appends three more, numbered
  // after it.
  std::ofstream(path, std::ios::binary) << "[controller]\n"
                                           "name = X\n"
                                           "[parameters]\n"
                                           "store_ms = 250\n"
                                           "menu = \"SET UP\"\n"
                                           "value_text = FAST\n"
                                           "param = 0x4001 menu=8 kind=4 name=\"SEAT SWITCH\" enum=2,3 hidden\n"
                                           "generate = 3\n";
  sim::ControllerConfig c;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(path, c, &error)) << error;
  ASSERT_TRUE(c.parameters);
  EXPECT_EQ(c.parameters->storeMilliseconds, 250);
  EXPECT_EQ(c.parameters->menus, std::vector<std::string>{"SET UP"});
  ASSERT_EQ(c.parameters->parameters.size(), 4u);
  // enum=2,3 lists two codes, so max becomes index 1, not a value taken from the row.
  const sim::SimParameter& p = c.parameters->parameters[0];
  EXPECT_EQ(p.name, "SEAT SWITCH");
  EXPECT_EQ(p.max, 1);  // the last enumeration index
  EXPECT_TRUE(p.hidden);
  EXPECT_EQ(c.parameters->parameters[1].object, 0x4002);  // generated ones follow

  struct Bad {
    const char* row;
    const char* reason;
  };
  for (const Bad& bad : std::vector<Bad>{{"param = 0x4001 kind=11", "bad value for \"kind\""},
                                         {"param = 0x4001 colour=red", "unknown parameter key"},
                                         {"param = 0x4001 name=\"OPEN", "closing quote"},
                                         {"param = 0x4001 kind=4", "enum="},
                                         {"param = 0x4001 min=9 max=3", "min above max"},
                                         {"param = 0x4001 min=2 max=9 value=10", "value outside min to max"},
                                         {"store_ms = 70000", "store_ms"}}) {
    // Each bad row follows a "param = 0x4002" row and truncates the file first, so the error is
    // the bad row's. The test matches only a fragment of the reason and the file name with its
    // colon.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[parameters]\nparam = 0x4002\n" << bad.row << "\n";
    EXPECT_FALSE(sim::LoadControllerFile(path, c, &error)) << bad.row;
    EXPECT_NE(error.find(bad.reason), std::string::npos) << error;
    EXPECT_NE(error.find("c.ini:"), std::string::npos) << error;
  }
}

TEST(SimParameterService, MenusValueTextsAndDescriptorsPerFamily) {
  struct Family {
    std::uint16_t release;
    bool newFamily;
    std::uint8_t menuHi;
    std::uint16_t descriptor;
  };
  for (const Family& f : std::vector<Family>{{104, true, 0x32, 0x3222}, {104, false, 0x60, 0x6022}, {103, false, 0x60, 0x6010}}) {
    SCOPED_TRACE(f.descriptor);
    SimBench bench({WithParameters(f.release, f.newFamily)});
    // Only the newer family needs the access handshake; WithParameters turns accessRequired off
    // for the older one.
    if (f.newFamily) bench.Grant();
    // Sub 0 of the menu object answers with the count, 2 menus, as a one-byte expedited reply
    // (0x4F).
    EXPECT_EQ(bench.Ask({0x40, 0x20, f.menuHi, 0}), (Bytes{0x4F, 0x20, f.menuHi, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Upload(bench, {0x40, 0x20, f.menuHi, 2}), "OPTIONS");
    // Sub 3 lies past the two menus; menuHi << 8 | 0x20 rebuilds 0x3220 or 0x6020 for the abort.
    EXPECT_EQ(bench.Ask({0x40, 0x20, f.menuHi, 3}), Abort(static_cast<std::uint16_t>(f.menuHi << 8 | 0x20), 3, 0x06090011));
    EXPECT_EQ(bench.Ask({0x40, 0x21, f.menuHi, 0}), (Bytes{0x4F, 0x21, f.menuHi, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Upload(bench, {0x40, 0x21, f.menuHi, 1}), "SLOW");
    // The object index goes out low byte first, as in every request here.
    const std::uint8_t lo = f.descriptor & 0xFF, hi = f.descriptor >> 8;
    // Sub 0 of the descriptor gives the parameter count, 6, as a two-byte reply (0x4B).
    EXPECT_EQ(bench.Ask({0x40, lo, hi, 0, 0, 0, 0, 0}), (Bytes{0x4B, lo, hi, 0, 6, 0, 0, 0}));
    // Parameter 5: hidden, not kept, left out of files, accelerator range.
    const std::uint8_t flags = f.descriptor == 0x6010 ? 250 : 0x06;
    // Bytes 4 and 5 hold the object 0x4005 low byte first, and byte 7 holds its acquire=2.
    EXPECT_EQ(bench.Ask({0x40, lo, hi, 5, 0, 0, 0, 0}), (Bytes{0x43, lo, hi, 5, 0x05, 0x40, flags, 2}));
    // Parameter 2 has name code 85 in the older descriptor, flags 1 (shown) otherwise.
    EXPECT_EQ(bench.Ask({0x40, lo, hi, 2, 0, 0, 0, 0})->at(6), f.descriptor == 0x6010 ? 85 : 0x01);
    // Past 254 the number is in bytes 4-5; here there is no such parameter.
    EXPECT_EQ(bench.Ask({0x40, lo, hi, 0xFF, 0x00, 0x01, 0, 0}), Abort(f.descriptor, 0xFF, 0x06090011));
    // Bytes 4 and 5 = 3 select parameter 3, whose object 0x4003 comes back with low byte 0x03.
    EXPECT_EQ(bench.Ask({0x40, lo, hi, 0xFF, 0x03, 0x00, 0, 0})->at(4), 0x03);
  }
}

TEST(SimParameterService, EachSubIndexOfAParameter) {
  // Release 103 of the older family needs no Grant here, because WithParameters leaves
  // accessRequired off.
  SimBench bench({WithParameters(103, false)});
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
  };
  // Worked values from 0x4001: sub 11 packs menu 4, kind 2, max 20 and min 10; sub 12 gives class
  // 0x11, unit 3 and scale 300 as 0x2C, 0x01. For 0x4004, max 3000 is 0xB8, 0x0B, and min 100 sits
  // in bytes 6 and 7 of sub 14. Table elements are selected by byte 4 and counted from 0, so
  // element 2 of 5,6,7 is 7, and element 3 is refused.
  const std::vector<Case> cases = {
      {"value", {0x40, 0x01, 0x40, 1}, {0x43, 0x01, 0x40, 1, 15, 0, 0, 0}},
      {"raw", {0x40, 0x01, 0x40, 2}, {0x43, 0x01, 0x40, 2, 15, 0, 0, 0}},
      {"menu, kind, limits", {0x40, 0x01, 0x40, 11}, {0x43, 0x01, 0x40, 11, 4, 2, 20, 10}},
      {"class, unit, scale", {0x40, 0x01, 0x40, 12}, {0x43, 0x01, 0x40, 12, 0x11, 3, 0x2C, 0x01}},
      {"default", {0x40, 0x01, 0x40, 15}, {0x43, 0x01, 0x40, 15, 12, 0, 12, 0}},
      {"16-bit limits", {0x40, 0x04, 0x40, 11}, {0x43, 0x04, 0x40, 11, 4, 8, 0xB8, 0x0B}},
      {"16-bit minimum", {0x40, 0x04, 0x40, 14}, {0x43, 0x04, 0x40, 14, 0, 0, 100, 0}},
      {"configuration", {0x40, 0x04, 0x40, 16}, {0x43, 0x04, 0x40, 16, 0x78, 0x56, 0x34, 0x12}},
      {"not kept, below 104", {0x40, 0x05, 0x40, 1}, {0x43, 0x05, 0x40, 1, 7, 0, 0, 0xC0}},
      {"two codes, padded with 68", {0x40, 0x06, 0x40, 13}, {0x43, 0x06, 0x40, 13, 2, 3, 68, 68}},
      {"table element 2", {0x40, 0x03, 0x40, 1, 2, 0, 0, 0}, {0x43, 0x03, 0x40, 1, 7, 0, 0, 0}},
      {"table length", {0x40, 0x03, 0x40, 11}, {0x43, 0x03, 0x40, 11, 4, 7, 3, 0}},
      {"no element 3", {0x40, 0x03, 0x40, 1, 3, 0, 0, 0}, Abort(0x4003, 1, 0x06090030)},
      {"no sub-index 17", {0x40, 0x01, 0x40, 17}, Abort(0x4001, 17, 0x06090011)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bench.Ask(c.request), c.answer);
  }
  // Sub 10 is the name, too long for one frame, so it comes by segmented upload.
  EXPECT_EQ(Upload(bench, {0x40, 0x01, 0x40, 10}), "ACCEL DELAY");
  // Sub 13 of 0x4002 returns the five enumeration codes 60, 61, 66, 70 and 1 as one byte each.
  EXPECT_EQ(Upload(bench, {0x40, 0x02, 0x40, 13}), std::string("\x3C\x3D\x42\x46\x01", 5));
}

TEST(SimParameterService, WritesByRangeAndAccessAndWhatEditingKeeps) {
  sim::ControllerConfig c = WithParameters(104, true);
  // This shortened store time is the lower bound checked after the "save" command below.
  c.parameters->storeMilliseconds = 150;
  SimBench bench({c});
  // Nothing before the access handshake.
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x40, 1}), Abort(0x4001, 1, 0x08000021));
  bench.Grant();
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
  };
  // 21 and 9 fall just outside 10 to 20. 0x4002 has five codes, so index 5 is one past the last.
  // In the sub 3 table write, byte 4 carries the value and byte 6 the element index, as the read
  // that follows confirms.
  const std::vector<Case> writes = {
      {"above max", {0x22, 0x01, 0x40, 1, 21, 0, 0, 0}, Abort(0x4001, 1, 0x06090031)},
      {"below min", {0x22, 0x01, 0x40, 1, 9, 0, 0, 0}, Abort(0x4001, 1, 0x06090032)},
      {"enumeration index above max", {0x22, 0x02, 0x40, 1, 5, 0, 0, 0}, Abort(0x4002, 1, 0x06090030)},
      {"read-only", {0x22, 0x06, 0x40, 1, 1, 0, 0, 0}, Abort(0x4006, 1, 0x06010002)},
      {"in range", {0x22, 0x01, 0x40, 1, 18, 0, 0, 0}, {0x60, 0x01, 0x40, 1, 0, 0, 0, 0}},
      {"table element 1 (from a file, sub 3)", {0x22, 0x03, 0x40, 3, 60, 0, 1, 0}, {0x60, 0x03, 0x40, 3, 0, 0, 0, 0}},
  };
  for (const Case& w : writes) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(bench.Ask(w.request), w.answer);
  }
  EXPECT_EQ(bench.Ask({0x40, 0x03, 0x40, 1, 1, 0, 0, 0})->at(4), 60);

  // End of editing drops what was not stored.
  EXPECT_EQ(bench.Ask({0x22, 0x01, 0x33, 1}), (Bytes{0x60, 0x01, 0x33, 1, 0, 0, 0, 0}));
  // Without a store, 0x4001 falls back from 18 to 15, and table element 1 falls back from 60 to 6.
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x40, 1})->at(4), 15);
  EXPECT_EQ(bench.Ask({0x40, 0x03, 0x40, 1, 1, 0, 0, 0})->at(4), 6);

  // A store keeps values (it takes its time), but not the one the controller does not keep.
  ASSERT_EQ(bench.Ask({0x22, 0x01, 0x40, 1, 19, 0, 0, 0})->at(0), 0x60);
  // 0x4005 is marked not_saved, so its 40 must not survive the store.
  ASSERT_EQ(bench.Ask({0x22, 0x05, 0x40, 1, 40, 0, 0, 0})->at(0), 0x60);
  const auto before = std::chrono::steady_clock::now();
  // A store is "save" written to 0x1010 sub 1, and it answers only after store_ms has passed.
  EXPECT_EQ(bench.Ask({0x22, 0x10, 0x10, 1, 's', 'a', 'v', 'e'}), (Bytes{0x60, 0x10, 0x10, 1, 0, 0, 0, 0}));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  EXPECT_EQ(bench.Ask({0x22, 0x01, 0x33, 1})->at(0), 0x60);
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x40, 1})->at(4), 19);
  // After the store and end of editing, 0x4001 keeps 19, while 0x4005 returns to its file value 7.
  EXPECT_EQ(bench.Ask({0x40, 0x05, 0x40, 1})->at(4), 7);
  // "load": the defaults, values and stored ones.
  EXPECT_EQ(bench.Ask({0x22, 0x11, 0x10, 1, 'l', 'o', 'a', 'd'})->at(0), 0x60);
  // "load" brings back the default 12 of 0x4001, not the stored 19.
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x40, 1})->at(4), 12);
  // Another word is not a command.
  EXPECT_EQ(bench.Ask({0x22, 0x10, 0x10, 1, 'k', 'e', 'e', 'p'}), Abort(0x1010, 1, 0x08000020));
  // The write refusal switch refuses writes only.
  sim::FaultSwitches faults;
  std::string error;
  // The spec gives object.sub, then the abort code after a colon.
  ASSERT_TRUE(sim::ParseFault("refuse_write=0x4001.1:0x06070012", faults, &error)) << error;
  bench.Sim().SetFaults(0, faults);
  EXPECT_EQ(bench.Ask({0x22, 0x01, 0x40, 1, 13, 0, 0, 0}), Abort(0x4001, 1, 0x06070012));
  // The refused write of 13 leaves the 12 that "load" set.
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x40, 1})->at(4), 12);
}

TEST(SimParameterService, EndOfEditingBelowRelease101IsOnTheStoreObject) {
  // Release 100 of the older family writes without a handshake.
  SimBench bench({WithParameters(100, false)});
  ASSERT_EQ(bench.Ask({0x22, 0x01, 0x40, 1, 18, 0, 0, 0})->at(0), 0x60);
  // Below release 101, 0x1F71 does not exist, so the end-of-editing write is refused with an 0x80
  // abort.
  EXPECT_EQ(bench.Ask({0x22, 0x71, 0x1F, 1})->at(0), 0x80);  // no such object there
  // There, sub 0x7F of the store object 0x1010 ends editing, dropping the unstored 18 back to 15.
  EXPECT_EQ(bench.Ask({0x22, 0x10, 0x10, 0x7F}), (Bytes{0x60, 0x10, 0x10, 0x7F, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x40, 1})->at(4), 15);
}

TEST(SimParameterService, GeneratedDictionaryFitsItsOwnRules) {
  sim::ParameterDictionary d;
  // CheckParameterDictionary returns an empty string when the generated set passes its rules.
  d.parameters = sim::GenerateParameters(300);
  EXPECT_EQ(sim::CheckParameterDictionary(d), "");
  ASSERT_EQ(d.parameters.size(), 300u);
  for (const sim::SimParameter& p : d.parameters) {
    EXPECT_LE(p.min, p.value);
    EXPECT_LE(p.value, p.max);
  }
  // The 300th generated parameter lands on object 0x4000 + 299.
  EXPECT_EQ(d.parameters.back().object, 0x4000 + 299);
}

}  // namespace
