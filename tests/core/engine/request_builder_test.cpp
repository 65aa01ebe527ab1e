// Golden frames of every request code, written from the request table by
// hand: both dialects, releases 100/101/104 and capability bit 0x100.

#include <gtest/gtest.h>

#include <vector>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/request_builder.h"
#include "core/engine/request_secrets.h"

namespace {

// One expected frame: the code and param passed to BuildRequest, the three context selectors, the
// identifier the frame must carry and its exact bytes. The size of the bytes vector is the
// expected frame length.
struct Golden {
  const char* what;
  unsigned code;
  // Signed, so a negative param would reach the builder unchanged.
  std::int32_t param;
  bool sdo20;
  std::uint32_t release;
  std::uint32_t capability;
  std::uint32_t id;  // expected identifier (the call passes 0x605)
  // Trailing bytes beyond this vector are expected to be zero in the frame, not absent.
  std::vector<std::uint8_t> bytes;
};

// A context whose every value is distinct, so a byte from the wrong source shows.
RequestContext Context(bool sdo20, std::uint32_t release, std::uint32_t capability) {
  // Every field set here is overwritten per test only where a test needs it; parameter and
  // testerItem are optional records that other tests reset to show the builder declining.
  RequestContext c;
  c.sdo20 = sdo20;
  c.controllerRelease = release;
  c.capabilityWord = capability;
  RequestRecord par;
  par.objectIndex = 0x3456;
  par.kind = 2;
  par.value = 0x1A2B;
  // Reaches the frame only through code 33, the "raw download" row, as bytes 4 to 7.
  par.raw = {0xA1, 0xA2, 0xA3, 0xA4};
  par.tableIndex = 0x0102;
  c.parameter = par;
  RequestRecord item;
  item.objectIndex = 0x2109;
  c.testerItem = item;
  c.handshakeAnswer = {0xBEEF, 0x1234};
  // The golden EEPROM address row expects 0x45, 0x23, which is 0x12345 cut to 0x2345 and sent low
  // byte first.
  c.eepCellAddress = 0x12345;  // only the low 16 bits go out
  c.eepCellValue = 0xF00D;
  c.ramCellAddress = {0x1111, 0x2222};
  c.ramCellValue = {0x3333, 0x4444};
  c.pdoIndex = 2;
  c.pdoSubIndex = 2;
  c.pdoSdoData = {0xD0, 0xD1, 0xD2, 0xD3};
  c.pdoMapCount = 3;
  // The golden mapping-entry row for entry 2 expects 0x88, 0, 0x00, 0xC0 from {8, true, 0,
  // 0xC000}: width 8 with its top bit set, then the high byte of 0xC000.
  c.pdoMapping = {{16, false, 1, 0x3001}, {8, true, 0, 0xC000}};
  c.defaultTableRamAddress = 0x10FE;
  c.idSetpoint = 0x51;
  c.speedSetpointByte = 0x52;
  c.kpErrorGain = 0x53;
  // Column 4 and row 5 show up as bytes 4 and 5 of the "torque cell read" row.
  c.mapColumn = 4;
  c.mapRow = 5;
  c.cellValue = 0x0607;
  c.appliedTorque = 0x0809;
  c.cellSelect = 0x0A0B;
  // 300 is 0x012C, so the PID row carries 0x2C, 0x01 and then 7 for pidKi.
  c.pidKp = 300;
  c.pidKi = 7;
  c.speedcoKp = 0x0C0D;
  c.speedcoKi = 0x0E0F;
  c.moveMarker = {0x4D, 0x4B, 0x52, 0x21};
  c.accessWord = {'T', 'S', 'T', '1'};
  return c;
}

// Built once on first call and shared by reference for the life of the test binary.
const std::vector<Golden>& Table() {
  // Several rows pin derived bytes. Alarm text for 260 sends only 0x04 unless capability 0x100 is
  // set; with the bit it sends 0x04, 0x01 with a zero sub-index and a longer frame. The descriptor
  // for release 104 sends 0xFF and then 300 as 0x2C, 0x01, while release 101 sends 255 as 0xFF,
  // 0x00. End editing picks a different object for 100, for 101 newer and for 104 older. Tuning
  // 0x25 sends 1 in byte 6 for param 9 and 0 for param 0.
  static const std::vector<Golden> table = {
      {"access request, newer", 0, 0, true, 100, 0, 0x605, {0x40, 0x00, 0x32, 0x00}},
      {"access request, older", 0, 0, false, 100, 0, 0x605, {0x40, 0x00, 0x60, 0x00}},
      {"handshake answer", 1, 0, true, 100, 0, 0x605, {0x22, 0x00, 0x32, 0x01, 0xEF, 0xBE, 0x34, 0x12}},
      {"handshake answer, older", 1, 0, false, 100, 0, 0x605, {0x22, 0x00, 0x60, 0x01, 0xEF, 0xBE, 0x34, 0x12}},
      {"name", 2, 0, false, 100, 0, 0x605, {0x40, 0x01, 0x60, 0x00}},
      {"segment", 3, 0, true, 100, 0, 0x605, {0x60}},
      {"ratings sub 2", 4, 2, true, 100, 0, 0x605, {0x40, 0x02, 0x32, 0x02}},
      {"alarm text, 8-bit codes", 5, 260, true, 100, 0, 0x605, {0x40, 0x03, 0x32, 0x04}},
      {"alarm text, 16-bit codes", 5, 260, true, 100, 0x100, 0x605, {0x40, 0x03, 0x32, 0x00, 0x04, 0x01}},
      {"current alarm", 6, 0, false, 100, 0, 0x605, {0x40, 0x03, 0x10, 0x01}},
      {"descriptor, newer", 8, 12, true, 100, 0, 0x605, {0x40, 0x22, 0x32, 12, 12, 0, 0, 0}},
      {"descriptor, older 104", 8, 300, false, 104, 0, 0x605, {0x40, 0x22, 0x60, 0xFF, 0x2C, 0x01, 0, 0}},
      {"descriptor, older 101", 8, 255, false, 101, 0, 0x605, {0x40, 0x10, 0x60, 0xFF, 0xFF, 0x00, 0, 0}},
      {"property", 9, 11, true, 100, 0, 0x605, {0x40, 0x56, 0x34, 11}},
      {"value download", 10, 1, true, 100, 0, 0x605, {0x22, 0x56, 0x34, 1, 0x2B, 0x1A, 0, 0}},
      {"store", 11, 0, true, 100, 0, 0x605, {0x22, 0x10, 0x10, 0x01, 's', 'a', 'v', 'e'}},
      {"logbook", 12, 6, true, 100, 0, 0x605, {0x40, 0x00, 0x22, 6}},
      {"logbook entry", 13, 9, true, 100, 0, 0x605, {0x22, 0x00, 0x22, 0x01, 9, 0, 0, 0}},
      {"logbook clear, newer", 14, 0, true, 100, 0, 0x605, {0x22, 0x00, 0x22, 6, 0, 0, 0, 0}},
      {"logbook clear, older", 14, 0, false, 100, 0, 0x605, {0x22, 0x00, 0x22, 0, 0, 0, 0, 0}},
      {"end editing 101 newer", 15, 0, true, 101, 0, 0x605, {0x22, 0x01, 0x33, 0x01, 0, 0, 0, 0}},
      {"end editing 104 older", 15, 0, false, 104, 0, 0x605, {0x22, 0x71, 0x1F, 0x01, 0, 0, 0, 0}},
      {"end editing 100", 15, 0, true, 100, 0, 0x605, {0x22, 0x10, 0x10, 0x7F, 0, 0, 0, 0}},
      {"tester descriptor 16", 16, 3, false, 100, 0, 0x605, {0x40, 0x11, 0x60, 3}},
      {"tester descriptor 17", 17, 0, true, 100, 0, 0x605, {0x40, 0x11, 0x32, 0}},
      {"tester property", 18, 3, true, 100, 0, 0x605, {0x40, 0x09, 0x21, 3}},
      {"restore defaults", 19, 0, true, 100, 0, 0x605, {0x22, 0x11, 0x10, 0x01, 'l', 'o', 'a', 'd'}},
      {"accelerator load", 20, 0, false, 100, 0, 0x605, {0x22, 0x12, 0x60, 0x01, 'l', 'o', 'a', 'd'}},
      {"accelerator read", 21, 2, true, 100, 0, 0x605, {0x40, 0x12, 0x32, 2}},
      {"accelerator save", 22, 0, true, 100, 0, 0x605, {0x22, 0x12, 0x32, 0x01, 's', 'a', 'v', 'e'}},
      {"accelerator zero", 23, 0, true, 100, 0, 0x605, {0x22, 0x12, 0x32, 0x01, 0, 0, 0, 0}},
      {"identifier move", 24, 1, true, 100, 0, 0x605, {0x40, 0x7F, 0x12, 1, 0x4D, 0x4B, 0x52, 0x21}},
      {"EEPROM address", 26, 1, true, 100, 0, 0x605, {0x22, 0x04, 0x32, 1, 0x45, 0x23, 0, 0}},
      {"EEPROM value", 26, 2, false, 100, 0, 0x605, {0x22, 0x04, 0x60, 2, 0x0D, 0xF0, 0, 0}},
      {"EEPROM read", 27, 2, true, 100, 0, 0x605, {0x40, 0x04, 0x32, 2, 0, 0, 0, 0}},
      {"access refused", 28, 0, true, 100, 0, 0x605, {0x22, 0x06, 0x32, 0x00, 0x01, 0, 0, 0}},
      {"RAM addresses", 29, 1, true, 100, 0, 0x605, {0x22, 0x05, 0x32, 1, 0x11, 0x11, 0x22, 0x22}},
      {"RAM values", 29, 2, true, 100, 0, 0x605, {0x22, 0x05, 0x32, 2, 0x33, 0x33, 0x44, 0x44}},
      {"RAM read", 30, 2, false, 100, 0, 0x605, {0x40, 0x05, 0x60, 2, 0, 0, 0, 0}},
      {"sub 3 download", 31, 0x0203, true, 100, 0, 0x605, {0x22, 0x56, 0x34, 0x03, 0x03, 0x02, 0, 0}},
      {"menus", 32, 0, false, 100, 0, 0x605, {0x40, 0x20, 0x60, 0, 0, 0, 0, 0}},
      {"raw download", 33, 2, true, 100, 0, 0x605, {0x22, 0x56, 0x34, 2, 0xA1, 0xA2, 0xA3, 0xA4}},
      {"release, older", 34, 0, true, 100, 0, 0x605, {0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0}},
      {"access command, newer", 35, 0, true, 100, 0, 0x605, {0x22, 0x02, 0x33, 0x01, 'T', 'S', 'T', '1'}},
      {"access command, older", 35, 0, false, 100, 0, 0x605, {0x22, 0x72, 0x1F, 0x01, 'T', 'S', 'T', '1'}},
      {"scan", 37, 5, true, 100, 0, 0x60A, {0x40, 0x73, 0x1F, 0x01, 0, 0, 0, 0}},
      {"checksum", 38, 0, true, 100, 0, 0x605, {0x40, 0xF9, 0x5F, 0x01, 0, 0, 0, 0}},
      {"serial number", 39, 0, true, 100, 0, 0x605, {0x40, 0xFC, 0x5F, 0x01, 0, 0, 0, 0}},
      {"default layout", 42, 7, true, 100, 0, 0x605, {0x40, 0xF7, 0x5F, 7, 0, 0, 0, 0}},
      {"default RAM pair", 43, 0, true, 100, 0, 0x605, {0x22, 0x05, 0x32, 0x01, 0xFE, 0x10, 0x00, 0x11}},
      {"TPDO comm read", 44, 1, true, 100, 0, 0x605, {0x40, 2, 0x18, 1, 0, 0, 0, 0}},
      {"TPDO comm write", 45, 1, true, 100, 0, 0x605, {0x23, 2, 0x18, 1, 0xD0, 0xD1, 0xD2, 0xD3}},
      {"TPDO map read", 46, 0, true, 100, 0, 0x605, {0x40, 2, 0x1A, 0, 0, 0, 0, 0}},
      {"TPDO map count", 47, 0, true, 100, 0, 0x605, {0x23, 2, 0x1A, 0, 3, 0, 0, 0}},
      {"TPDO map entry (RAM)", 47, 2, true, 100, 0, 0x605, {0x23, 2, 0x1A, 2, 0x88, 0, 0x00, 0xC0}},
      {"SYNC", 49, 0, true, 100, 0, 0x080, {0xFF, 0x00}},
      {"after SYNC", 50, 0, true, 100, 0, 0x208, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"tuning read", 52, 0, true, 100, 0, 0x605, {0x40, 0x10, 0x31, 0, 0, 0, 0, 0}},
      {"tuning command", 53, 4, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x20, 4, 0, 0, 0}},
      {"tuning set", 54, 0x21, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x21, 1, 0, 0, 0}},
      {"tuning 0x25 on", 55, 9, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x25, 1, 0, 1, 0}},
      {"tuning 0x25 off", 55, 0, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x25, 1, 0, 0, 0}},
      {"sensor read", 56, 0, true, 100, 0, 0x605, {0x40, 0x11, 0x31, 0, 0, 0, 0, 0}},
      {"sensor command", 57, 2, true, 100, 0, 0x605, {0x22, 0x11, 0x31, 0x08, 2, 0x51, 0x52, 0x53}},
      {"table property", 58, 1, true, 100, 0, 0x605, {0x40, 0x56, 0x34, 1, 0x02, 0x01, 0, 0}},
      {"value texts", 60, 3, true, 100, 0, 0x605, {0x40, 0x21, 0x32, 3, 0, 0, 0, 0}},
      {"REST", 61, 0, true, 104, 0, 0x605, {0x22, 0x10, 0x10, 0x01, 'R', 'E', 'S', 'T'}},
      {"sensor sample 14", 62, 0x0102, true, 100, 0, 0x605, {0x40, 0x11, 0x31, 0x0E, 0x02, 0x01, 0, 0}},
      {"sensor sample 15", 63, 5, true, 100, 0, 0x605, {0x40, 0x11, 0x31, 0x0F, 5, 0, 0, 0}},
      {"torque cell read", 64, 102, true, 100, 0, 0x605, {0x40, 0x10, 0x31, 102, 4, 5, 0, 0}},
      {"torque cell write", 65, 0x0203, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x67, 0x03, 0x02, 0x07, 0x06}},
      {"EEPROM range address", 67, 0x4321, false, 100, 0, 0x605, {0x22, 0x04, 0x60, 0x01, 0x21, 0x43, 0, 0}},
      {"tester family 2, newer", 68, 1, true, 100, 0, 0x605, {0x40, 0x11, 0x32, 1, 0, 0, 0, 0}},
      {"tester family 2, older", 69, 1, false, 100, 0, 0x605, {0x40, 0x23, 0x60, 1, 0, 0, 0, 0}},
      {"release, newer", 70, 0, false, 100, 0, 0x605, {0x40, 0x00, 0x33, 0x01, 0, 0, 0, 0}},
      {"scan, second object", 71, 3, true, 100, 0, 0x608, {0x40, 0x03, 0x33, 0x01, 0, 0, 0, 0}},
      {"customer protocol", 72, 3, true, 100, 0, 0x605, {0x40, 0xED, 0x5F, 3}},
      {"torque applied", 73, 0x68, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x68, 0x09, 0x08, 0x0B, 0x0A}},
      {"PID gains", 75, 0, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x32, 0x2C, 0x01, 7, 0}},
      {"torque 0x69", 76, 2, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x69, 2, 0, 0, 0}},
      {"speed-loop gains", 77, 0, true, 100, 0, 0x605, {0x22, 0x10, 0x31, 0x11, 0x0D, 0x0C, 0x0F, 0x0E}},
  };
  // The scan rows expect the passed identifier plus the param: 0x605 plus 5 gives 0x60A, and 0x605
  // plus 3 gives 0x608.
  return table;
}

// Each row is rebuilt from a fresh Context that uses only the row's dialect, release and
// capability, and always with identifier 0x605. The frame kind must be 0 and the length must equal
// the golden size. All 8 data bytes are compared, so any byte past the length must be 0. For
// example, the one-byte "segment" frame must hold zeros in bytes 1 to 7.
TEST(RequestBuilder, GoldenFramesOfEveryCode) {
  for (const Golden& g : Table()) {
    SCOPED_TRACE(g.what);
    CanFrame frame;
    // ASSERT inside the loop returns from the test, so the first row that fails to build hides
    // every later row.
    ASSERT_TRUE(BuildRequest(Context(g.sdo20, g.release, g.capability), 0x605, g.code, g.param, frame));
    EXPECT_EQ(frame.identifier, g.id);
    EXPECT_EQ(frame.kind, 0);
    // Asserted before the byte loop so a length mismatch stops this row before bytes are compared.
    ASSERT_EQ(frame.length, g.bytes.size());
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(frame.data[i], i < g.bytes.size() ? g.bytes[i] : 0) << "byte " << i;
  }
}

// Table parameters carry their table index where the table says so.
TEST(RequestBuilder, TableParameters) {
  // Kind 7 replaces the kind 2 from Context, so these frames can be compared with the golden
  // "property" and "value download" rows.
  RequestContext c = Context(true, 104, 0);
  // With this kind, codes 9 and 10 with param 1, code 9 with param 2, and code 31 add the table
  // index 0x0102 as 0x02, 0x01. Code 9 with param 11 still yields a 4-byte frame. Code 10 with
  // param 2 leaves bytes 6 and 7 zero.
  c.parameter->kind = 7;
  struct Case {
    unsigned code;
    std::int32_t param;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {9, 1, {0x40, 0x56, 0x34, 1, 0x02, 0x01, 0, 0}},
      {9, 2, {0x40, 0x56, 0x34, 2, 0x02, 0x01, 0, 0}},
      {9, 11, {0x40, 0x56, 0x34, 11}},
      {10, 1, {0x22, 0x56, 0x34, 1, 0x2B, 0x1A, 0x02, 0x01}},
      {10, 2, {0x22, 0x56, 0x34, 2, 0x2B, 0x1A, 0, 0}},
      {31, 5, {0x22, 0x56, 0x34, 3, 5, 0, 0x02, 0x01}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << k.code << " param " << k.param);
    CanFrame f;
    ASSERT_TRUE(BuildRequest(c, 0x605, k.code, k.param, f));
    // Only bytes within the length are compared here, unlike the golden test.
    ASSERT_EQ(f.length, k.bytes.size());
    for (std::size_t i = 0; i < k.bytes.size(); ++i) EXPECT_EQ(f.data[i], k.bytes[i]) << i;
  }
}

// Codes 9, 10, 31, 33 and 58 are checked here without a parameter record, and code 18 without a
// tester item. The list also holds codes that have no golden row, and codes 51 and 59, which
// PrepareTelegram handles in the tests below. All must return false.
TEST(RequestBuilder, RequestsWithoutTheirRecordOrCodeBuildNothing) {
  RequestContext c = Context(true, 104, 0);
  c.parameter.reset();
  c.testerItem.reset();
  CanFrame f;
  // One frame is reused because a false result leaves nothing in it to check.
  for (unsigned code : {9u, 10u, 18u, 31u, 33u, 58u, 7u, 25u, 36u, 40u, 48u, 66u, 74u, 78u, 51u, 59u})
    EXPECT_FALSE(BuildRequest(c, 0x605, code, 1, f)) << code;
}

// A mapping entry number outside the list sends an empty entry.
TEST(RequestBuilder, MappingEntryOutsideTheListIsEmpty) {
  // Sub-indices 0 and 3 fall outside the two mapping entries, and -1 is negative; all three must
  // zero the width byte and the high address byte.
  RequestContext c = Context(true, 104, 0);
  for (std::int32_t sub : {0, 3, -1}) {
    c.pdoSubIndex = sub;
    CanFrame f;
    ASSERT_TRUE(BuildRequest(c, 0x605, 47, 1, f));
    EXPECT_EQ(f.data[4], 0);
    EXPECT_EQ(f.data[6], 0);
  }
}

// Engine state and builder state are reset both before and after each test, so atomics, secrets
// and the last request cannot leak between tests.
class PrepareTelegramTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetRequestBuilderForTesting();
    // Records each transmitted frame and its keep flag in step, so sent[i] pairs with keeps[i].
    SetRequestTransmitter([this](std::uint8_t keep, const CanFrame& f) {
      sent.push_back(f);
      keeps.push_back(keep);
      // A keep value of 0 marks a fresh request, so the received flag drops as a new reply is
      // awaited; frames with keep 1 leave it alone.
      if (keep == 0) ReplyReceived.store(0);
    });
  }
  void TearDown() override {
    ResetRequestBuilderForTesting();
    ResetEngineStateForTesting();
  }
  std::vector<CanFrame> sent;
  std::vector<std::uint8_t> keeps;
};

// All three reply flags are set first so the test can show that one ordinary request clears them.
TEST_F(PrepareTelegramTest, RequestClearsReplyFlagsAndIsRemembered) {
  ReplyNegative.store(1);
  AbortSeen.store(1);
  ReplyReceived.store(1);
  PrepareTelegram(0x605, 32, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(keeps[0], 0);
  EXPECT_EQ(ReplyNegative.load(), 0);
  EXPECT_EQ(AbortSeen.load(), 0);
  EXPECT_EQ(ReplyReceived.load(), 0);
  // Code 51 repeats it byte for byte.
  PrepareTelegram(0x605, 51, 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].identifier, sent[0].identifier);
  EXPECT_EQ(sent[1].length, sent[0].length);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent[1].data[i], sent[0].data[i]);
}

// The name request is sent first so there is a remembered request that the later frames must not
// replace.
TEST_F(PrepareTelegramTest, SyncAndScanLeaveReplyStateAndLastRequestAlone) {
  PrepareTelegram(0x605, 2, 0);
  ReplyReceived.store(1);
  ReplyNegative.store(1);
  // With identifier 0x600 and param 5, the scan (code 37) goes out as 0x605, matching the passed
  // identifier plus the param.
  for (unsigned code : {49u, 50u, 37u, 71u}) PrepareTelegram(0x600, code, 5);
  ASSERT_EQ(sent.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(keeps[i], 1);
  EXPECT_EQ(ReplyReceived.load(), 1);
  EXPECT_EQ(ReplyNegative.load(), 1);
  // Byte 1 of the name request is 0x01, as in the golden "name" row.
  EXPECT_EQ(LastRequest().data[1], 0x01);  // still the name request
  EXPECT_EQ(sent[3].identifier, 0x605u);
}

// Code 59 with param 0, sent after the menus request, goes out as the fixed probe frame shown
// below.
TEST_F(PrepareTelegramTest, RemoteMenuProbeAndDecliningBuilder) {
  PrepareTelegram(0x605, 32, 0);
  PrepareTelegram(0x605, 59, 0);
  ASSERT_EQ(sent.size(), 2u);
  const std::uint8_t probe[8] = {0x43, 0xE0, 0x5F, 0x04, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent[1].data[i], probe[i]);
  // Without the menu's own builder the other steps decline: nothing sent or kept.
  PrepareTelegram(0x605, 59, 3);
  EXPECT_EQ(sent.size(), 2u);
  // The probe is still the remembered request after the declined step.
  EXPECT_EQ(LastRequest().data[0], 0x43);
}

// A request that builds no frame still ends the verdict of the last reply.
TEST_F(PrepareTelegramTest, RequestBuildingNothingStillClearsTheReplyVerdict) {
  // Each case reaches a different way of building nothing: a declined menu step, a missing record,
  // and a code with no builder.
  struct Case {
    const char* what;
    unsigned code;
    std::int32_t param;
  } cases[] = {{"menu step declined", 59, 3}, {"no parameter record", 9, 1}, {"no tester item", 18, 1},
               {"unknown code", 250, 0}};
  for (const Case& c : cases) {
    ReplyNegative.store(1);
    AbortSeen.store(1);
    PrepareTelegram(0x605, c.code, c.param);
    EXPECT_TRUE(sent.empty()) << c.what;
    EXPECT_EQ(ReplyNegative.load(), 0) << c.what;
    EXPECT_EQ(AbortSeen.load(), 0) << c.what;
  }
}

// The global Sdo20Protocol flag selects dialect byte 0x32, and the handshake words go out low byte
// first, so 0x0102 gives byte 4 as 0x02 and 0x0304 gives byte 7 as 0x03.
TEST_F(PrepareTelegramTest, EngineStateAndProfileValuesReachTheFrame) {
  Sdo20Protocol.store(1);
  HandshakeAnswer[0].store(0x0102);
  HandshakeAnswer[1].store(0x0304);
  // The secrets are restored before any ASSERT, so a failing check cannot leave the move marker or
  // access word changed for later tests.
  const RequestSecrets saved = CurrentRequestSecrets();
  SetRequestSecrets({{1, 2, 3, 4}, {'A', 'B', 'C', 'D'}});
  PrepareTelegram(0x605, 1, 0);
  PrepareTelegram(0x605, 24, 1);
  PrepareTelegram(0x605, 35, 0);
  SetRequestSecrets(saved);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].data[2], 0x32);
  EXPECT_EQ(sent[0].data[4], 0x02);
  EXPECT_EQ(sent[0].data[7], 0x03);
  // The move marker {1, 2, 3, 4} fills bytes 4 to 7 of the identifier-move frame.
  EXPECT_EQ(sent[1].data[4], 1);
  EXPECT_EQ(sent[1].data[7], 4);
  EXPECT_EQ(sent[2].data[1], 0x02);
  EXPECT_EQ(sent[2].data[7], 'D');
}

// Leading and trailing spaces are accepted, so " 300" becomes 0x012C in bytes 4 and 5.
TEST_F(PrepareTelegramTest, PidGainsOnlyFromNumbers) {
  EXPECT_TRUE(PreparePidChangeTelegram(0x605, " 300", "7 "));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data[4], 0x2C);
  EXPECT_EQ(sent[0].data[6], 7);
  // Trailing letters or an empty string make the call return false without transmitting, which is
  // why the count stays at 1.
  EXPECT_FALSE(PreparePidChangeTelegram(0x605, "3x", "7"));
  EXPECT_FALSE(PreparePidChangeTelegram(0x605, "", "7"));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
